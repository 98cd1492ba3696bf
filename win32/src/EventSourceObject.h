#ifndef QX_W32_EVENTSOURCEOBJECT_H
#define QX_W32_EVENTSOURCEOBJECT_H

#include "KernelObject.h"

#include <w32sim/w32sim.h>

#include <string>

namespace w32 {

// An event source: the name under which events reach the system log.
class EventSourceObject : public KernelObject {
public:
    explicit EventSourceObject(std::string name) : name_(std::move(name)) {}

    const std::string& Name() const { return name_; }

    // Sends event to the test's hook if one is set, otherwise to syslog with
    // the source name as identity (the program's name when it is empty) and
    // a priority that follows the event type.
    static void Send(const w32sim::ReportedEvent& event);

private:
    const std::string name_;
};

}  // namespace w32

#endif
