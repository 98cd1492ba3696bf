#ifndef QX_XP_IXPLOG_H
#define QX_XP_IXPLOG_H

#include "xp/IInterface.h"
#include "xp/QxStatus.h"

#include <cstdarg>
#include <cstdint>

// The platform layer's channel for diagnostics: source-tagged lines to the
// debugger output and standard output, numbered events to the system's
// event log.
class IXpLog : public IInterface {
public:
    // Writes "file(line): message\n" unless level is below threshold; format
    // and args are a printf format and its arguments.
    virtual void Log(int level, int threshold, const char* file, int line, const char* format,
                     va_list args) = 0;

    // Sets the source name for WriteEventLog; reserved must be 0.
    virtual QxStatus SetEventSourceName(const char* name, int reserved) = 0;

    // Reports one event with numStrings insertion strings. The event type
    // comes from the identifier's top two bits. Reports nothing back.
    virtual void WriteEventLog(uint32_t eventId, int numStrings, const char** strings) = 0;

    virtual void Reserved() = 0;
};

#endif
