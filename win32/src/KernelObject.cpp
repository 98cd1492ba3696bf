/*
 * Supplies the base wait behaviour: an object is never signalled and acquiring it succeeds
 * plainly, and SatisfyWaitersLocked sweeps the waits registered on it.
 */
#include "KernelObject.h"

#include "Waiter.h"

namespace w32 {

KernelObject::~KernelObject() = default;

bool KernelObject::SignalledForLocked(DWORD) const { return false; }

DWORD KernelObject::AcquireLocked(DWORD) { return WAIT_OBJECT_0; }

void KernelObject::SatisfyWaitersLocked()
{
    for (const Registered& registered : waiters_) {
        Waiter& waiter = *registered.waiter;
        // The check is made for each waiter in turn, so once an AcquireLocked call consumes the
        // signal, later waiters are no longer seen as signalled.
        if (waiter.SatisfiedLocked() || !SignalledForLocked(waiter.Self())) continue;
        waiter.SatisfyLocked(registered.index, AcquireLocked(waiter.Self()));
    }
}

}  // namespace w32
