#include "ThreadObject.h"

#include "Dispatcher.h"
#include "HandleTable.h"
#include "Hook.h"
#include "LastError.h"
#include "MutexObject.h"
#include "ThreadState.h"

#include <w32sim/w32sim.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <new>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace w32 {

namespace {

// Each step of the platform's relative priority is this many nice levels.
constexpr int kNicePerPriorityStep = 5;

bool KnownPriority(int priority)
{
    return priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST;
}

}  // namespace

bool ThreadObject::SignalledForLocked(DWORD) const { return finished_; }

bool ThreadObject::ApplyPriority()
{
    const int nice = std::clamp(baseNice_ - priority_ * kNicePerPriorityStep, -20, 19);
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), nice) == 0) return true;
    Fail(ErrorFromErrno(errno));
    return false;
}

BOOL ThreadObject::SetPriority(int priority)
{
    if (!KnownPriority(priority)) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(mutex_);
    priority_ = priority;
    // While tid_ is set the thread cannot end (it clears tid_ under mutex_
    // first), so the kernel id cannot have passed to another thread.
    if (tid_ == 0) return TRUE;
    return ApplyPriority();
}

void ThreadObject::Run(LPTHREAD_START_ROUTINE routine, LPVOID parameter)
{
    AdoptThreadId(id_);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        tid_ = static_cast<pid_t>(syscall(SYS_gettid));
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid_));
        baseNice_ = errno == 0 ? nice : 0;
        if (priority_ != THREAD_PRIORITY_NORMAL) ApplyPriority();
    }
    routine(parameter);
    MutexObject::AbandonOwnedByCurrentThread();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        tid_ = 0;
    }
    DispatcherLock lock(Dispatcher::Mutex());
    finished_ = true;
    SatisfyWaitersLocked();
}

namespace {

struct StartRecord {
    std::shared_ptr<ThreadObject> thread;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
};

void* ThreadEntry(void* p)
{
    std::shared_ptr<ThreadObject> thread;
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    {
        std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(p));
        thread = std::move(start->thread);
        routine = start->routine;
        parameter = start->parameter;
    }
    thread->Run(routine, parameter);
    return nullptr;
}

// Starts a detached POSIX thread for start; returns 0 or an errno value.
int StartThread(SIZE_T stackSize, StartRecord* start)
{
    pthread_attr_t attr;
    int error = pthread_attr_init(&attr);
    if (error) return error;
    error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (!error && stackSize > 0) {
        error = pthread_attr_setstacksize(&attr, std::max<SIZE_T>(stackSize, PTHREAD_STACK_MIN));
    }
    pthread_t id;
    if (!error) error = pthread_create(&id, &attr, ThreadEntry, start);
    pthread_attr_destroy(&attr);
    return error;
}

}  // namespace

}  // namespace w32

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                           DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    if (!lpStartAddress || dwCreationFlags != 0) {
        w32::Fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HANDLE handle = nullptr;
    std::unique_ptr<w32::StartRecord> start;
    try {
        auto thread = std::make_shared<w32::ThreadObject>(w32::NewThreadId());
        start.reset(new w32::StartRecord{thread, lpStartAddress, lpParameter});
        handle = w32::HandleTable::Insert(thread);
    } catch (const std::bad_alloc&) {
        w32::Fail(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    const DWORD id = start->thread->Id();
    const int error = w32::StartThread(dwStackSize, start.get());
    if (error) {
        w32::HandleTable::Remove(handle);
        w32::Fail(error == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : w32::ErrorFromErrno(error));
        return nullptr;
    }
    start.release();  // the new thread owns it now
    if (lpThreadId) *lpThreadId = id;
    return handle;
}

namespace {

w32::Hook<int>& PriorityHook()
{
    static auto* hook = new w32::Hook<int>;
    return *hook;
}

}  // namespace

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority)
{
    PriorityHook().Call(nPriority);
    auto thread = w32::HandleTable::LookupAs<w32::ThreadObject>(hThread);
    return thread ? thread->SetPriority(nPriority) : FALSE;
}

namespace w32sim {

void SetThreadPriorityHook(std::function<void(int)> hook) { PriorityHook().Set(std::move(hook)); }

}  // namespace w32sim
