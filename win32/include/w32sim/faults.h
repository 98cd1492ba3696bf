#ifndef QX_W32SIM_FAULTS_H
#define QX_W32SIM_FAULTS_H

// Failures injected into the stand-in's calls, for tests of how code copes
// with a system that refuses. Library code never includes this header.
#include <windows.h>

namespace w32sim {

enum class Call {
    kCreateEvent,                 // CreateEventA returns NULL
    kWait,                        // WaitForSingleObject, WaitForMultipleObjects: WAIT_FAILED
    kGetCommState,                // FALSE
    kCreateWindow,                // CreateWindowExA returns NULL
    kRegisterDeviceNotification,  // RegisterDeviceNotificationW returns NULL
    kPostMessage,                 // FALSE
};

// The next count calls of call, from any thread, fail with error as their
// last error instead of doing anything; with skip, only after skip more calls
// have gone through, to reach a later call of an operation that makes several.
void FailCall(Call call, DWORD error, int count = 1, int skip = 0);

// Forgets every failure not yet used.
void ClearFailures();

}  // namespace w32sim

#endif
