#ifndef QX_W32_MUTEXOBJECT_H
#define QX_W32_MUTEXOBJECT_H

#include "KernelObject.h"

#include <cstddef>
#include <memory>

namespace w32 {

// A mutex: owned by one thread at a time and recursive (each acquisition needs
// its own release). Released while threads wait, it passes to the first of
// them at once, as on the platform. When its owner ends while holding it, the
// mutex is abandoned: the next wait gets it together with WAIT_ABANDONED.
class MutexObject : public KernelObject {
public:
    MutexObject() = default;

    bool Waitable() const override { return true; }
    bool SignalledForLocked(DWORD self) const override;
    DWORD AcquireLocked(DWORD self) override;
    void AcquiredByCurrentThreadLocked() override;

    // ReleaseMutex: fails with ERROR_NOT_OWNER unless the calling thread owns it.
    BOOL Release();

    // Abandons every mutex that the calling thread still owns; called as the
    // thread ends.
    static void AbandonOwnedByCurrentThread();

private:
    // Locked, on the owner: takes the mutex off the owner's list; returns the
    // reference that the list held, to be dropped once the lock is released.
    std::shared_ptr<MutexObject> UnlistLocked();
    void AbandonLocked();

    DWORD owner_ = 0;        // guarded by the dispatcher lock; 0 while free
    std::size_t count_ = 0;  // acquisitions not yet released
    bool abandoned_ = false;
    // The owner's list of the mutexes it owns, so that they are abandoned when
    // it ends: it keeps the first, and each the next. A mutex on the list
    // keeps itself alive. Touched by the owner only, under the dispatcher lock.
    MutexObject* nextOwned_ = nullptr;
    std::shared_ptr<MutexObject> listed_;  // this mutex, while on its owner's list
};

}  // namespace w32

#endif
