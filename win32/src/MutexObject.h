#ifndef QX_W32_MUTEXOBJECT_H
#define QX_W32_MUTEXOBJECT_H

#include "KernelObject.h"

#include <cstddef>

namespace w32 {

// A mutex: owned by one thread at a time and recursive (each acquisition needs
// its own release). When its owner ends while holding it, the mutex is
// abandoned: the next wait gets it together with WAIT_ABANDONED.
class MutexObject : public KernelObject {
public:
    MutexObject() = default;

    bool Waitable() const override { return true; }
    bool SignalledForLocked(DWORD self) const override;
    DWORD AcquireLocked(DWORD self) override;

    // ReleaseMutex: fails with ERROR_NOT_OWNER unless the calling thread owns it.
    BOOL Release();

    // Abandons every mutex that the calling thread still owns; called as the
    // thread ends.
    static void AbandonOwnedByCurrentThread();

private:
    void AbandonLocked();

    DWORD owner_ = 0;        // guarded by the dispatcher lock; 0 while free
    std::size_t count_ = 0;  // acquisitions not yet released
    bool abandoned_ = false;
};

}  // namespace w32

#endif
