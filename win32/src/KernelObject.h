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
    // the signal (auto-reset event) or make self the owner (mutex). Runs on
    // whichever thread satisfies the wait, often the one that signals the
    // object for a thread asleep in its wait, so it must not touch the calling
    // thread's own state. Returns WAIT_OBJECT_0, or WAIT_ABANDONED_0 for a
    // mutex whose owner had ended.
    virtual DWORD AcquireLocked(DWORD self);

    // Locked, on the thread whose wait this object satisfied, before that wait
    // returns (and for a mutex created owned): notes in the thread's own state
    // what it now holds, as the mutexes that its end abandons. Must not fail.
    virtual void AcquiredByCurrentThreadLocked() {}

    // Called, without any lock, once the handle naming the object has been
    // removed from the handle table by CloseHandle. Objects that hold outside
    // resources (sockets, pending operations) let go of them here.
    virtual void HandleClosed() {}

protected:
    // Locked: the object may have become signalled. Satisfies the waits on it
    // that no other object has satisfied yet, in the order they began, each
    // whose thread it is signalled for (SignalledForLocked), acquiring itself
    // for that thread as it goes: every such wait for a manual-reset event or
    // an ended thread, one for an auto-reset event or a free mutex. A wait is
    // ended by this alone once it sleeps, so every change that may signal the
    // object must call it.
    void SatisfyWaitersLocked();

private:
    friend class Dispatcher;
    // A thread's wait on this object, and the object's index in that wait.
    struct Registered {
        Waiter* waiter;
        DWORD index;
    };
    std::vector<Registered> waiters_;  // guarded by the dispatcher lock
};

}  // namespace w32

#endif
