// A program for the start-up order test: static objects at the places of the
// library's own (and one without a priority, as the converter's globals
// are) say whether the platform object exists when each is built and
// destroyed. This file comes first on the link line, before the library that
// defines Xp, so link order alone would build these objects first.
#include "xp/Xp.h"
#include "xp/XpStartupOrder.h"

#include <cstdio>

namespace {

// Whether Xp is usable now. Xp's log pointer is zero before its constructor
// has run (static storage starts zeroed) and is cleared by its destructor, so
// the answer also shows an Xp built too late or destroyed too early.
const char* XpState() { return Xp::Instance()->Log() ? "Xp ready" : "Xp missing"; }

class Probe {
public:
    explicit Probe(const char* place) : place_(place)
    {
        std::printf("up %s: %s\n", place_, XpState());
        std::fflush(stdout);
    }
    ~Probe()
    {
        std::printf("down %s: %s\n", place_, XpState());
        std::fflush(stdout);
    }

private:
    const char* place_;
};

Probe plain("without a priority");
Probe table QX_STARTUP_ORDER(QX_STARTUP_DEFAULT_PROPERTY_TABLE)(
    "at the default-property table's place");
Probe registry QX_STARTUP_ORDER(QX_STARTUP_WATCHER_REGISTRY)("at the watcher registry's place");

}  // namespace

int main()
{
    std::printf("main\n");
    std::fflush(stdout);
    return 0;
}
