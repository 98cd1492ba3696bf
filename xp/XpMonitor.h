#ifndef QX_XP_XPMONITOR_H
#define QX_XP_XPMONITOR_H

#include "xp/IXpEvent.h"
#include "xp/IXpMutex.h"
#include "xp/QxStatus.h"

#include <algorithm>
#include <chrono>

// A lock with waits for a condition under it, made of the platform's mutex
// and a manual-reset event. The shipped program's thread model (that of
// Windows XP) has no std::mutex or std::condition_variable; code that runs
// in it waits for a state that other threads change with this instead.
//
// A waiter resets the event under the lock before it lets go and waits, and
// NotifyAll sets it under the lock, so a change made after a waiter looked
// wakes it, and a waiter already asleep keeps its wake-up. Two waiters may
// still cross, one resetting the event after another has let go of the lock
// but before it has begun to wait: each wait therefore also looks again
// after a short while of its own, which bounds what a crossing can cost.
class XpMonitor {
public:
    // How long a wait goes at most before it looks again on its own.
    static constexpr int kRecheckMs = 10;

    // Makes and creates the mutex and the event through Xp; Status says
    // whether both could be made.
    XpMonitor();
    ~XpMonitor();
    XpMonitor(const XpMonitor&) = delete;
    XpMonitor& operator=(const XpMonitor&) = delete;

    // QXAPI_OK when the monitor works; otherwise Lock and Unlock do nothing,
    // and Wait waits only as a pause between looks.
    QxStatus Status() const { return status_; }

    void Lock() { mutex_->Lock(); }
    void Unlock() { mutex_->Unlock(); }

    // With the lock held once by the caller: waits until done() holds,
    // letting the lock go meanwhile, or until waitMs have passed (-1: no
    // limit). Returns done(), read under the lock.
    template <typename Done>
    bool Wait(Done done, int waitMs);
    // With the lock held: wakes every Wait to look again.
    void NotifyAll() { changed_->Set(); }

    // Holds the monitor's lock for its scope.
    class Held {
    public:
        explicit Held(XpMonitor& monitor) : monitor_(monitor) { monitor_.Lock(); }
        ~Held() { monitor_.Unlock(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        XpMonitor& monitor_;
    };

private:
    IXpMutex* mutex_;
    IXpEvent* changed_;
    QxStatus status_;
};

template <typename Done>
bool XpMonitor::Wait(Done done, int waitMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (!done()) {
        int slice = kRecheckMs;
        if (waitMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now());
            if (left.count() <= 0) return false;
            slice = static_cast<int>(std::min<long long>(slice, left.count()));
        }
        changed_->Reset();
        Unlock();
        changed_->WaitTimeout(slice);
        Lock();
    }
    return true;
}

#endif
