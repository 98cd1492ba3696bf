// A program linked with the device library as Quillet is, for the start-up
// order test: static objects between the places of the library's own (and
// one without a priority, in the place of the converter's globals) report
// which of the library's objects exist when each of them is built and
// destroyed.
//
// Where the program is linked with --wrap=__cxa_atexit (QX_PROBE_EXIT_ACTIONS,
// ELF only), every other exit action registered from within the program is
// reported when it runs, named by the place in which it was registered;
// the default-property table's destroyer, which leaves nothing to look at,
// shows so.
#include "caps/DefaultPropertyTable.h"
#include "svc/QxWatcherRegistry.h"
#include "xp/Xp.h"
#include "xp/XpStartupOrder.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The objects' pointers are zero before their constructors have run (static
// storage starts zeroed), and Xp and the registry clear theirs when they are
// destroyed. The table's records keep their names after destruction, so its
// state is told only on the way up. Xp is not looked at before it is built
// or after it is destroyed (by the probe before it): there is no Xp object
// to ask then.
const char* XpState() { return Xp::Instance()->Log() ? "Xp ready" : "Xp missing"; }
const char* RegistryState()
{
    return QxWatcherRegistry::Instance()->Mutex() ? "registry ready" : "registry missing";
}
const char* TablesState()
{
    return DefaultPropertyTable[QXAPI_DEFAULT_PROPERTY_COUNT - 1].name.size() > 0
               ? "tables ready"
               : "tables missing";
}

void Say(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The place that the last probe built opens, which names the exit actions
// registered from then on; none before the first probe, whose exit actions
// (the runtime's own, with a sanitizer linked in) are not reported.
const char* currentPlace = nullptr;

class Probe {
public:
    // place: where the probe stands; opens: the place that follows it.
    Probe(const char* place, const char* opens, bool looksAtXp = true)
        : place_(place), looks_(looksAtXp)
    {
        std::printf("up %s: %s%s, %s\n", place_, XpPart().c_str(), RegistryState(), TablesState());
        std::fflush(stdout);
        currentPlace = opens;
    }
    ~Probe()
    {
        std::printf("down %s: %s%s\n", place_, XpPart().c_str(), RegistryState());
        std::fflush(stdout);
    }

private:
    std::string XpPart() const { return looks_ ? std::string(XpState()) + ", " : std::string(); }

    const char* place_;
    bool looks_;
};


Probe beforeXp QX_STARTUP_ORDER(QX_STARTUP_XP - 1)("before Xp", "Xp's place", false);
Probe afterXp QX_STARTUP_ORDER(QX_STARTUP_XP + 1)("after Xp", "the registry's place");
Probe afterRegistry QX_STARTUP_ORDER(QX_STARTUP_WATCHER_REGISTRY + 1)("after the registry",
                                                                     "the tables' place");
Probe afterTables QX_STARTUP_ORDER(QX_STARTUP_DEFAULT_PROPERTY_TABLE + 1)(
    "after the tables", "the converter's place");
Probe converter("in the converter's place", "main");

}  // namespace

#ifdef QX_PROBE_EXIT_ACTIONS
namespace {

bool IsProbe(const void* object)
{
    return object == &beforeXp || object == &afterXp || object == &afterRegistry ||
           object == &afterTables || object == &converter;
}

struct ExitAction {
    void (*action)(void*);
    void* arg;
    const char* place;
};
constexpr int kMaxActions = 16;
ExitAction actions[kMaxActions];
int registered = 0;

void RunExitAction(void* slot)
{
    const ExitAction* action = static_cast<const ExitAction*>(slot);
    std::printf("exit action from %s runs\n", action->place);
    std::fflush(stdout);
    action->action(action->arg);
}

}  // namespace

extern "C" int __real___cxa_atexit(void (*action)(void*), void* arg, void* dso);

extern "C" int __wrap___cxa_atexit(void (*action)(void*), void* arg, void* dso)
{
    if (!currentPlace || IsProbe(arg)) return __real___cxa_atexit(action, arg, dso);
    if (registered == kMaxActions) {
        Say("more exit actions than the probe records");
        std::abort();
    }
    ExitAction* slot = &actions[registered++];
    *slot = {action, arg, currentPlace};
    return __real___cxa_atexit(RunExitAction, slot, dso);
}
#endif

int main()
{
    Say("main");
    return 0;
}
