#ifndef QX_W32_THREADOBJECT_H
#define QX_W32_THREADOBJECT_H

#include "KernelObject.h"

#include <mutex>

#include <sys/types.h>

namespace w32 {

// A thread made by CreateThread. Its handle is signalled once the start
// routine has returned and the mutexes the thread still held are abandoned.
class ThreadObject : public KernelObject {
public:
    explicit ThreadObject(DWORD id) : id_(id) {}

    DWORD Id() const { return id_; }

    bool Waitable() const override { return true; }
    bool SignalledForLocked(DWORD self) const override;

    // SetThreadPriority: applies now if the thread runs, as it starts if it
    // has not started yet; a thread that has ended is left alone.
    BOOL SetPriority(int priority);

    // On the new thread: runs routine(parameter) from start to end.
    void Run(LPTHREAD_START_ROUTINE routine, LPVOID parameter);

private:
    bool ApplyPriority();  // with mutex_ held and the thread running

    const DWORD id_;
    std::mutex mutex_;           // guards the fields below
    pid_t tid_ = 0;              // the kernel's thread id while the routine runs
    int baseNice_ = 0;           // the nice value the thread started with
    int priority_ = 0;           // THREAD_PRIORITY_*
    bool finished_ = false;      // guarded by the dispatcher lock
};

}  // namespace w32

#endif
