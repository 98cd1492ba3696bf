#ifndef QX_TESTING_WATCHDOG_H
#define QX_TESTING_WATCHDOG_H

// Bounds for what a test waits on, so that a hang fails with a message
// instead of running into the test driver's time-out. Header only: it is for
// test programs, which have GoogleTest.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace qxtest {

// How long a test gives what should happen at once before calling it a hang:
// far beyond any honest delay on a loaded machine.
constexpr unsigned kHangMs = 20000;

// Guards the rest of its scope. Should the scope not have ended within ms,
// the watchdog calls rescue, which is to make what hangs return (abort a
// wait, close a handle), and the test fails with what. When there is no
// rescue, or the scope still has not ended another ms later, it writes what
// and ends the test program with exit code 1: a thread stuck for good can
// neither be joined nor be left behind.
class Watchdog {
public:
    explicit Watchdog(std::string what, std::function<void()> rescue = {}, unsigned ms = kHangMs)
        : what_(std::move(what)), rescue_(std::move(rescue)), ms_(ms), thread_([this] { Watch(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
        thread_.join();
        if (rescued_) ADD_FAILURE() << what_ << " did not end within " << ms_ << " ms";
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (AwaitEnd(lock)) return;
        if (rescue_) {
            rescued_ = true;
            lock.unlock();
            rescue_();
            lock.lock();
            if (AwaitEnd(lock)) return;
        }
        std::fprintf(stderr, "%s did not end within %u ms; the test program stops here\n",
                     what_.c_str(), ms_);
        std::fflush(stderr);
        std::_Exit(1);
    }
    bool AwaitEnd(std::unique_lock<std::mutex>& lock)
    {
        return changed_.wait_for(lock, std::chrono::milliseconds(ms_), [this] { return ended_; });
    }

    const std::string what_;
    const std::function<void()> rescue_;
    const unsigned ms_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    bool rescued_ = false;
    std::thread thread_;  // last: it starts once the rest is set
};

// A thread of a test that runs body at once. Joining it, by Join or by the
// destructor, is guarded by a Watchdog with what and rescue, so that neither
// a hang nor an assertion that leaves the test early keeps it unjoined.
class TestThread {
public:
    TestThread(std::string what, std::function<void()> body, std::function<void()> rescue = {})
        : what_(std::move(what)), rescue_(std::move(rescue)), thread_(std::move(body))
    {
    }
    ~TestThread() { Join(); }
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;

    void Join()
    {
        if (!thread_.joinable()) return;
        Watchdog watchdog(what_, rescue_);
        thread_.join();
    }

private:
    const std::string what_;
    const std::function<void()> rescue_;
    std::thread thread_;
};

}  // namespace qxtest

#endif
