#ifndef QX_W32_KERNELOBJECT_H
#define QX_W32_KERNELOBJECT_H

#include <windows.h>

#include <memory>
#include <vector>

namespace w32 {

class Waiter;

// Base of everything a handle can name. Objects are shared: the handle table
// holds one reference, and so does every wait or pending operation that uses
// the object, so closing a handle never pulls an object from under a thread.
//
// The wait state (whether the object is signalled, what a satisfied wait does
// to it) is guarded by the one dispatcher lock (Dispatcher::Mutex()); the
// virtual functions below marked "locked" are called with it held and must
// not take it again.
class KernelObject : public std::enable_shared_from_this<KernelObject> {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject();

    // Whether WaitForSingleObject and WaitForMultipleObjects accept the object.
    virtual bool Waitable() const { return false; }

    // Locked: whether a wait by thread self would be satisfied now.
    virtual bool SignalledForLocked(DWORD self) const;

    // Locked: a wait by thread self has been satisfied by this object; consume
    // the signal (auto-reset event) or take ownership (mutex). Returns
    // WAIT_OBJECT_0, or WAIT_ABANDONED_0 for a mutex whose owner had ended.
    virtual DWORD AcquireLocked(DWORD self);

    // Called, without any lock, once the handle naming the object has been
    // removed from the handle table by CloseHandle. Objects that hold outside
    // resources (sockets, pending operations) let go of them here.
    virtual void HandleClosed() {}

protected:
    // Locked: the object may have become signalled; every thread waiting on it
    // looks again.
    void WakeWaitersLocked();

private:
    friend class Dispatcher;
    std::vector<Waiter*> waiters_;  // guarded by the dispatcher lock
};

}  // namespace w32

#endif
