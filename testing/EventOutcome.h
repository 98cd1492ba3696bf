#ifndef QX_TESTING_EVENT_OUTCOME_H
#define QX_TESTING_EVENT_OUTCOME_H

// What one WaitEvent gave, of a device-event source or the service client's
// event pipe, as one value that tests compare whole and GoogleTest prints.
// Header only: it is for test programs.
#include "xp/QxStatus.h"
#include "xp/XpGlobalEvent.h"

#include <cstdint>
#include <ostream>

namespace qxtest {

struct EventOutcome {
    QxStatus status;
    int type;
    int32_t kind;
    uint64_t identity;
    bool operator==(const EventOutcome& o) const
    {
        return status == o.status && type == o.type && kind == o.kind && identity == o.identity;
    }
};

inline std::ostream& operator<<(std::ostream& out, const EventOutcome& o)
{
    return out << "{status " << o.status << ", type " << o.type << ", kind " << o.kind
               << ", identity " << o.identity << "}";
}

inline EventOutcome Arrival(int32_t kind, uint64_t identity)
{
    return {QXAPI_OK, QXAPI_EVENT_ARRIVAL, kind, identity};
}

inline EventOutcome Removal(int32_t kind, uint64_t identity)
{
    return {QXAPI_OK, QXAPI_EVENT_REMOVAL, kind, identity};
}

}  // namespace qxtest

#endif
