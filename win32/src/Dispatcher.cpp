#include "Dispatcher.h"

#include "Faults.h"
#include "HandleTable.h"
#include "Hook.h"
#include "LastError.h"
#include "ThreadState.h"
#include "Waiter.h"

#include <w32sim/w32sim.h>

#include <algorithm>
#include <chrono>
#include <new>

namespace w32 {

namespace {

using Clock = std::chrono::steady_clock;
using Objects = std::vector<std::shared_ptr<KernelObject>>;

Hook<DWORD>& WaitHook()
{
    static auto* hook = new Hook<DWORD>;
    return *hook;
}

// Locked, on the waiting thread: the wait ends, satisfied by objects[index],
// whose AcquireLocked returned acquiredAs.
DWORD EndSatisfiedLocked(const Objects& objects, DWORD index, DWORD acquiredAs)
{
    objects[index]->AcquiredByCurrentThreadLocked();
    return acquiredAs + index;
}

}  // namespace

// Enters a waiter with every object of its wait for as long as it waits.
class Dispatcher::Registration {
public:
    Registration(const Objects& objects, Waiter& waiter) : objects_(objects), waiter_(waiter)
    {
        try {
            for (size_t i = 0; i < objects_.size(); ++i)
                objects_[i]->waiters_.push_back({&waiter_, static_cast<DWORD>(i)});
        } catch (...) {
            Leave();
            throw;
        }
    }
    ~Registration() { Leave(); }

private:
    void Leave()
    {
        for (const auto& object : objects_) {
            auto& list = object->waiters_;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [this](const KernelObject::Registered& registered) {
                                          return registered.waiter == &waiter_;
                                      }),
                       list.end());
        }
    }

    const Objects& objects_;
    Waiter& waiter_;
};

std::mutex& Dispatcher::Mutex()
{
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

DWORD Dispatcher::WaitAny(const Objects& objects, DWORD timeoutMs)
{
    const DWORD self = CurrentThreadId();
    const bool forever = timeoutMs == INFINITE;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

    DispatcherLock lock(Mutex());
    // An object signalled already satisfies the wait at once, the lowest index
    // first.
    for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->SignalledForLocked(self)) {
            const auto index = static_cast<DWORD>(i);
            return EndSatisfiedLocked(objects, index, objects[i]->AcquireLocked(self));
        }
    }
    if (timeoutMs == 0) return WAIT_TIMEOUT;

    // Otherwise the first of them to be signalled from now on satisfies the
    // wait as it is signalled (KernelObject::SatisfyWaitersLocked), and the
    // thread only learns of it when it runs: a wait satisfied stays satisfied,
    // as on the platform, even if the object is reset before then.
    Waiter waiter(self);
    Registration registration(objects, waiter);
    // A test's hook learns that this thread now waits: whatever signals one of
    // its objects from here on ends the wait, also the hook itself, which runs
    // without the lock.
    lock.unlock();
    TellWaitHook(timeoutMs);
    lock.lock();
    bool timedOut = false;
    while (!waiter.SatisfiedLocked() && !timedOut) {
        if (forever) {
            waiter.Condition().wait(lock);
        } else {
            timedOut = waiter.Condition().wait_until(lock, deadline) == std::cv_status::timeout;
        }
    }
    // A wait whose time ran out while an object satisfied it, before this
    // thread had the lock again, keeps what the object acquired for it.
    if (!waiter.SatisfiedLocked()) return WAIT_TIMEOUT;
    return EndSatisfiedLocked(objects, waiter.IndexLocked(), waiter.AcquiredAsLocked());
}

void TellWaitHook(DWORD timeoutMs) { WaitHook().Call(timeoutMs); }

}  // namespace w32

namespace {

// Looks up every handle of a wait; fails the wait on a bad or unwaitable one.
bool CollectWaitables(DWORD count, const HANDLE* handles,
                      std::vector<std::shared_ptr<w32::KernelObject>>& objects)
{
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        auto object = w32::HandleTable::Lookup(handles[i]);
        if (!object) return false;
        if (!object->Waitable()) return w32::Fail(ERROR_INVALID_HANDLE);
        // The same object twice in one wait is refused, as on the platform.
        if (std::find(objects.begin(), objects.end(), object) != objects.end())
            return w32::Fail(ERROR_INVALID_PARAMETER);
        objects.push_back(std::move(object));
    }
    return true;
}

}  // namespace

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds)
{
    if (w32::InjectedFailure(w32sim::Call::kWait)) return WAIT_FAILED;
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        w32::Fail(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (bWaitAll) {
        w32::Fail(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    try {
        std::vector<std::shared_ptr<w32::KernelObject>> objects;
        if (!CollectWaitables(nCount, lpHandles, objects)) return WAIT_FAILED;
        return w32::Dispatcher::WaitAny(objects, dwMilliseconds);
    } catch (const std::bad_alloc&) {
        w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
    }
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

namespace w32sim {

void SetWaitHook(std::function<void(DWORD)> hook) { w32::WaitHook().Set(std::move(hook)); }

}  // namespace w32sim
