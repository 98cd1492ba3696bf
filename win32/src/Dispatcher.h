#ifndef QX_W32_DISPATCHER_H
#define QX_W32_DISPATCHER_H

#include "KernelObject.h"

#include <memory>
#include <mutex>
#include <vector>

namespace w32 {

using DispatcherLock = std::unique_lock<std::mutex>;

// The one lock that guards the wait state of every object, and the wait
// itself: a thread looks at its objects under the lock and, when none is
// signalled, registers with each and sleeps on a condition variable of its
// own until the first of them to be signalled satisfies the wait (acquires
// itself for the thread and wakes it) or its time runs out.
class Dispatcher {
public:
    // Made on first use and never destroyed: objects are still used by code
    // that runs after main has returned.
    static std::mutex& Mutex();

    // Waits until one of objects is signalled for the calling thread, or
    // timeoutMs (INFINITE: no limit) has passed. Of objects signalled at the
    // start the lowest index wins; later, the first object signalled satisfies
    // the wait at that moment, and the wait stays satisfied whatever happens
    // to the object afterwards. Only that object is acquired. Returns
    // WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i or WAIT_TIMEOUT.
    static DWORD WaitAny(const std::vector<std::shared_ptr<KernelObject>>& objects,
                         DWORD timeoutMs);

private:
    class Registration;
};

// Tells a test's wait hook (w32sim::SetWaitHook) that the calling thread,
// whose wait nothing has ended yet, is about to sleep for up to timeoutMs
// (INFINITE: no limit). Waits of other kinds than WaitAny's call it too.
void TellWaitHook(DWORD timeoutMs);

}  // namespace w32

#endif
