#ifndef QX_W32_WAITER_H
#define QX_W32_WAITER_H

#include <windows.h>

#include <condition_variable>

namespace w32 {

// One thread asleep in a wait, registered with every object it waits on.
//
// As on the platform, an object satisfies the wait at the moment it is
// signalled, under the dispatcher lock (KernelObject::SatisfyWaitersLocked):
// it acquires itself for the waiting thread (takes an auto-reset event's
// signal, hands a mutex over) and records here which of the wait's objects it
// is. From then on the wait is over, whatever happens to that object before
// the thread runs (a ResetEvent at once), and no other object satisfies it.
class Waiter {
public:
    explicit Waiter(DWORD self) : self_(self) {}
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // The waiting thread (CurrentThreadId), for which the objects acquire
    // themselves.
    DWORD Self() const { return self_; }

    // Locked: whether an object has satisfied the wait; once it has, that
    // object's index among the wait's objects and what its AcquireLocked
    // returned (WAIT_OBJECT_0 or WAIT_ABANDONED_0).
    bool SatisfiedLocked() const { return satisfied_; }
    DWORD IndexLocked() const { return index_; }
    DWORD AcquiredAsLocked() const { return acquiredAs_; }

    // Locked: the object at index has acquired itself for the waiting thread,
    // which is woken.
    void SatisfyLocked(DWORD index, DWORD acquiredAs)
    {
        satisfied_ = true;
        index_ = index;
        acquiredAs_ = acquiredAs;
        cv_.notify_one();
    }

    std::condition_variable& Condition() { return cv_; }

private:
    const DWORD self_;
    std::condition_variable cv_;
    bool satisfied_ = false;  // guarded by the dispatcher lock, as are the two below
    DWORD index_ = 0;
    DWORD acquiredAs_ = WAIT_OBJECT_0;
};

}  // namespace w32

#endif
