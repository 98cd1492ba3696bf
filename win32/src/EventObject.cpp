#include "EventObject.h"

#include "Dispatcher.h"
#include "Faults.h"
#include "HandleTable.h"
#include "LastError.h"

#include <new>

namespace w32 {

EventObject::EventObject(bool manualReset, bool initialState)
    : manualReset_(manualReset), signalled_(initialState)
{
}

void EventObject::Set()
{
    DispatcherLock lock(Dispatcher::Mutex());
    SetLocked();
}

void EventObject::Reset()
{
    DispatcherLock lock(Dispatcher::Mutex());
    ResetLocked();
}

void EventObject::SetLocked()
{
    signalled_ = true;
    // The waits of this moment are satisfied now (an auto-reset event's first
    // one takes the signal), so a reset that follows at once cannot undo them.
    SatisfyWaitersLocked();
}

void EventObject::ResetLocked() { signalled_ = false; }

bool EventObject::SignalledForLocked(DWORD) const { return signalled_; }

DWORD EventObject::AcquireLocked(DWORD)
{
    if (!manualReset_) signalled_ = false;
    return WAIT_OBJECT_0;
}

}  // namespace w32

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName)
{
    if (w32::InjectedFailure(w32sim::Call::kCreateEvent)) return nullptr;
    if (lpName) {
        w32::Fail(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    try {
        return w32::HandleTable::Insert(
            std::make_shared<w32::EventObject>(bManualReset != FALSE, bInitialState != FALSE));
    } catch (const std::bad_alloc&) {
        w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL WINAPI SetEvent(HANDLE hEvent)
{
    auto event = w32::HandleTable::LookupAs<w32::EventObject>(hEvent);
    if (!event) return FALSE;
    event->Set();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    auto event = w32::HandleTable::LookupAs<w32::EventObject>(hEvent);
    if (!event) return FALSE;
    event->Reset();
    return TRUE;
}
