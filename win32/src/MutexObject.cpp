#include "MutexObject.h"

#include "Dispatcher.h"
#include "HandleTable.h"
#include "LastError.h"
#include "ThreadState.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace w32 {

namespace {

// The mutexes a thread owns, so that they are abandoned when it ends,
// whichever way it was started. Touched only by its own thread, under the
// dispatcher lock.
struct OwnedMutexes {
    std::vector<std::shared_ptr<MutexObject>> list;
};

// A plain pointer, not an object with a destructor: code that runs after the
// thread's own end-of-thread work (static destructors after main, on the main
// thread) may still take a mutex, and then simply gets a new list.
thread_local OwnedMutexes* owned = nullptr;

// Abandons what the thread still owns as the thread ends.
struct ThreadEnd {
    ~ThreadEnd() { MutexObject::AbandonOwnedByCurrentThread(); }
};
thread_local ThreadEnd threadEnd;

OwnedMutexes& Owned()
{
    if (!owned) {
        owned = new OwnedMutexes;
        (void)&threadEnd;  // makes sure the thread's end is seen
    }
    return *owned;
}

}  // namespace

bool MutexObject::SignalledForLocked(DWORD self) const { return owner_ == 0 || owner_ == self; }

DWORD MutexObject::AcquireLocked(DWORD self)
{
    if (owner_ == self) {
        ++count_;
        return WAIT_OBJECT_0;
    }
    Owned().list.push_back(std::static_pointer_cast<MutexObject>(shared_from_this()));
    owner_ = self;
    count_ = 1;
    const bool wasAbandoned = abandoned_;
    abandoned_ = false;
    return wasAbandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
}

BOOL MutexObject::Release()
{
    std::shared_ptr<MutexObject> keep;  // dropped after the lock is released
    DispatcherLock lock(Dispatcher::Mutex());
    if (owner_ == 0 || owner_ != CurrentThreadId()) return Fail(ERROR_NOT_OWNER);
    if (--count_ > 0) return TRUE;
    owner_ = 0;
    auto& list = Owned().list;
    auto it = std::find_if(list.begin(), list.end(), [this](const auto& m) { return m.get() == this; });
    if (it != list.end()) {
        keep = std::move(*it);
        list.erase(it);
    }
    if (list.empty()) {
        // A thread that owns nothing keeps no list, so none is left behind by
        // a thread whose end-of-thread work has already run.
        delete owned;
        owned = nullptr;
    }
    WakeWaitersLocked();
    return TRUE;
}

void MutexObject::AbandonLocked()
{
    owner_ = 0;
    count_ = 0;
    abandoned_ = true;
    WakeWaitersLocked();
}

void MutexObject::AbandonOwnedByCurrentThread()
{
    std::unique_ptr<OwnedMutexes> mine(owned);  // dropped after the lock is released
    owned = nullptr;
    if (!mine) return;
    DispatcherLock lock(Dispatcher::Mutex());
    for (const auto& mutex : mine->list) mutex->AbandonLocked();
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
