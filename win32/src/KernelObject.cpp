#include "KernelObject.h"

#include "Waiter.h"

namespace w32 {

KernelObject::~KernelObject() = default;

bool KernelObject::SignalledForLocked(DWORD) const { return false; }

DWORD KernelObject::AcquireLocked(DWORD) { return WAIT_OBJECT_0; }

void KernelObject::WakeWaitersLocked()
{
    for (Waiter* waiter : waiters_) waiter->Wake();
}

}  // namespace w32
