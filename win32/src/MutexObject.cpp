#include "MutexObject.h"

#include "Dispatcher.h"
#include "HandleTable.h"
#include "LastError.h"
#include "ThreadState.h"

#include <memory>
#include <new>

namespace w32 {

namespace {

// The first of the mutexes the thread owns (MutexObject::nextOwned_ leads to
// the others). A plain pointer, which is never constructed or destroyed: code
// that runs after the thread's own end-of-thread work (static destructors
// after main, on the main thread) may still take a mutex.
thread_local MutexObject* firstOwned = nullptr;

// Abandons what the thread still owns as the thread ends.
struct ThreadEnd {
    ~ThreadEnd() { MutexObject::AbandonOwnedByCurrentThread(); }
};
thread_local ThreadEnd threadEnd;

}  // namespace

bool MutexObject::SignalledForLocked(DWORD self) const { return owner_ == 0 || owner_ == self; }

DWORD MutexObject::AcquireLocked(DWORD self)
{
    if (owner_ == self) {
        ++count_;
        return WAIT_OBJECT_0;
    }
    owner_ = self;
    count_ = 1;
    const bool wasAbandoned = abandoned_;
    abandoned_ = false;
    return wasAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
}

void MutexObject::AcquiredByCurrentThreadLocked()
{
    if (listed_) return;  // taken again by its owner
    (void)&threadEnd;     // makes sure the thread's end is seen
    listed_ = std::static_pointer_cast<MutexObject>(shared_from_this());
    nextOwned_ = firstOwned;
    firstOwned = this;
}

std::shared_ptr<MutexObject> MutexObject::UnlistLocked()
{
    for (MutexObject** link = &firstOwned; *link; link = &(*link)->nextOwned_) {
        if (*link == this) {
            *link = nextOwned_;
            break;
        }
    }
    nextOwned_ = nullptr;
    return std::move(listed_);
}

BOOL MutexObject::Release()
{
    std::shared_ptr<MutexObject> listed;  // dropped after the lock is released
    DispatcherLock lock(Dispatcher::Mutex());
    if (owner_ == 0 || owner_ != CurrentThreadId()) return Fail(ERROR_NOT_OWNER);
    if (--count_ > 0) return TRUE;
    listed = UnlistLocked();
    owner_ = 0;
    SatisfyWaitersLocked();  // the first waiter owns it now
    return TRUE;
}

void MutexObject::AbandonLocked()
{
    owner_ = 0;
    count_ = 0;
    abandoned_ = true;
    SatisfyWaitersLocked();  // the first waiter owns it now, abandoned
}

void MutexObject::AbandonOwnedByCurrentThread()
{
    // Only this thread changes its list, so it may look at it without the lock.
    while (firstOwned) {
        std::shared_ptr<MutexObject> listed;  // dropped after the lock is released
        DispatcherLock lock(Dispatcher::Mutex());
        MutexObject* mutex = firstOwned;
        listed = mutex->UnlistLocked();
        mutex->AbandonLocked();
    }
}

}  // namespace w32

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName)
{
    if (lpName) {
        w32::Fail(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    try {
        auto mutex = std::make_shared<w32::MutexObject>();
        if (bInitialOwner) {
            w32::DispatcherLock lock(w32::Dispatcher::Mutex());
            mutex->AcquireLocked(w32::CurrentThreadId());
            mutex->AcquiredByCurrentThreadLocked();
        }
        return w32::HandleTable::Insert(std::move(mutex));
    } catch (const std::bad_alloc&) {
        w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex)
{
    auto mutex = w32::HandleTable::LookupAs<w32::MutexObject>(hMutex);
    return mutex ? mutex->Release() : FALSE;
}
