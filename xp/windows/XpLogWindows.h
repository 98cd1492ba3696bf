#ifndef QX_XP_WINDOWS_XPLOGWINDOWS_H
#define QX_XP_WINDOWS_XPLOGWINDOWS_H

#include "xp/IXpLog.h"

// The logger on Win32: lines to the debugger output (OutputDebugStringA) and
// to the C library's standard output, events to the event log.
class XpLogWindows : public IXpLog {
public:
    XpLogWindows();

    // A line longer than the buffer is cut to fit, keeping its newline.
    void Log(int level, int threshold, const char* file, int line, const char* format,
             va_list args) override;
    QxStatus SetEventSourceName(const char* name, int reserved) override;
    // Refuses, reporting nothing, a negative count, one above 65535 or a null
    // string array with a positive count.
    void WriteEventLog(uint32_t eventId, int numStrings, const char** strings) override;
    void Reserved() override;

private:
    char line_[1000];       // each log line is built here
    char sourceName_[100];  // the event source name, empty until set
};

#endif
