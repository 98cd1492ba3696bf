// A program that shows which exit actions the capability and property tables
// leave behind, and when they run. DefaultPropertyTableExit_test.cpp runs it
// and reads what it prints.
//
// It is linked with --wrap=__cxa_atexit: every exit action that code linked
// statically into it registers (this file and the tables of the library)
// comes through RecordExitAction first, which registers a stand-in that
// reports the action when it runs and then runs it. The shared C and C++
// runtimes register theirs directly and are not seen. Runtimes that are
// linked in statically (clang's sanitizer and coverage runtimes) register
// theirs before any initialiser of C++ objects runs; those are passed on
// uncounted, since only what the initialisers register is the tables'.

#include <cstdio>
#include <cstdlib>

#include "caps/CapabilityTable.h"
#include "caps/DefaultPropertyTable.h"
#include "caps/IoConfigTable.h"

extern "C" int __real___cxa_atexit(void (*action)(void*), void* arg, void* dso);

namespace {

struct ExitAction {
  void (*action)(void*);
  void* arg;
};

constexpr int kMaxActions = 8;
ExitAction g_actions[kMaxActions];
int g_registered = 0;
bool g_mainReturned = false;
bool g_counting = false;

// Runs before the initialisers of C++ objects (which run at the default
// priority, after every numbered one) and after the runtimes' own set-up.
__attribute__((constructor(101))) void StartCounting() { g_counting = true; }

void RunExitAction(void* slot) {
  ExitAction* recorded = static_cast<ExitAction*>(slot);
  std::printf("exit action %d runs %s main\n", static_cast<int>(recorded - g_actions),
              g_mainReturned ? "after" : "before");
  recorded->action(recorded->arg);
}

} // namespace

extern "C" int __wrap___cxa_atexit(void (*action)(void*), void* arg, void* dso) {
  if (!g_counting) return __real___cxa_atexit(action, arg, dso);
  if (g_registered == kMaxActions) {
    std::fputs("more exit actions than the probe records\n", stderr);
    std::abort();
  }
  ExitAction* slot = &g_actions[g_registered++];
  *slot = {action, arg};
  return __real___cxa_atexit(RunExitAction, slot, dso);
}

int main() {
  // Reading each table links all three into the program.
  std::printf("tables: %s %s %s\n", IoConfigTable[0].name, CapabilityTable[143].name,
              DefaultPropertyTable[0].name.c_str());
  std::printf("exit actions registered before main: %d\n", g_registered);
  g_mainReturned = true;
  return 0;
}
