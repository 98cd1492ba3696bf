#ifndef QX_W32_EVENTOBJECT_H
#define QX_W32_EVENTOBJECT_H

#include "KernelObject.h"

namespace w32 {

// An event: a manual-reset event releases every wait while it is set; an
// auto-reset event releases exactly one wait per set and is reset by it.
//
// Set and Reset take the dispatcher lock and may be called from any thread,
// for example an I/O thread completing an operation whose record names this
// event; the Locked forms are for callers that already hold the lock.
class EventObject : public KernelObject {
public:
    EventObject(bool manualReset, bool initialState);

    void Set();
    void Reset();
    void SetLocked();
    void ResetLocked();
    bool IsSetLocked() const { return signalled_; }

    bool Waitable() const override { return true; }
    bool SignalledForLocked(DWORD self) const override;
    DWORD AcquireLocked(DWORD self) override;

private:
    const bool manualReset_;
    bool signalled_;  // guarded by the dispatcher lock
};

}  // namespace w32

#endif
