#include "testing/Watchdog.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Closes the handle it owns at the end of a test.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (handle_) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

HANDLE NewEvent(bool manualReset, bool signalled)
{
    HANDLE event = CreateEventA(nullptr, manualReset, signalled, nullptr);
    EXPECT_NE(event, nullptr);
    return event;
}

bool Signalled(HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

}  // namespace

TEST(Win32Event, ManualResetReleasesEveryWaitUntilReset)
{
    Handle event(NewEvent(true, false));
    EXPECT_FALSE(Signalled(event.get()));
    ASSERT_TRUE(SetEvent(event.get()));
    EXPECT_TRUE(Signalled(event.get()));
    EXPECT_TRUE(Signalled(event.get()));
    ASSERT_TRUE(ResetEvent(event.get()));
    EXPECT_FALSE(Signalled(event.get()));
}

TEST(Win32Event, AutoResetReleasesOneWaitAndDoesNotCount)
{
    Handle event(NewEvent(false, true));
    EXPECT_TRUE(Signalled(event.get()));
    EXPECT_FALSE(Signalled(event.get()));
    ASSERT_TRUE(SetEvent(event.get()));
    ASSERT_TRUE(SetEvent(event.get()));
    EXPECT_TRUE(Signalled(event.get()));
    EXPECT_FALSE(Signalled(event.get()));
}

TEST(Win32Event, SetOnAnotherThreadEndsAnUnlimitedWait)
{
    Handle event(NewEvent(false, false));
    qxtest::TestThread setter("the setter", [&] { SetEvent(event.get()); });
    qxtest::Watchdog watchdog("an unlimited wait", [&] { SetEvent(event.get()); });
    EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
}

namespace {

using Clock = std::chrono::steady_clock;

// One thread's wait on a pulsed event, timed by the thread itself.
struct PulsedWait {
    Clock::time_point enter;  // just before the wait was called
    Clock::time_point leave;  // just after it returned
    DWORD result = WAIT_FAILED;
};

// An event pulsed once (SetEvent, then ResetEvent at once) while threads wait
// on it, and what the waits gave.
struct Pulse {
    HANDLE event = nullptr;
    Clock::time_point setAt;    // just before SetEvent
    Clock::time_point resetAt;  // just after ResetEvent
    std::vector<PulsedWait> waits;
};

// Each wait's limit; the longest a wait may end before its limit by the
// steady clock (the platform's timer moves in steps of 10 to 16 ms); and the
// while given to the last thread that said it is about to wait to get into
// its wait before the pulses.
constexpr DWORD kPulsedWaitMs = 1000;
constexpr auto kTimerSlack = std::chrono::milliseconds(50);
constexpr DWORD kGetIntoTheWaitMs = 150;

// Whether a wait that timed out was certainly under way through the whole
// pulse. It lasted at least its limit less the slack, so it began no later
// than that before `leave`, and it began after `enter`: it certainly began
// before the set if the first is before `setAt`, and certainly ran on past
// the reset if `enter` plus that span is after `resetAt`. A thread held back
// before its wait until after the pulse (a busy machine may hold a thread
// back for any time), or a pulse held back until the wait had run out, makes
// no such wait and is no fault: such a wait is left out.
bool SpannedThePulse(const PulsedWait& wait, const Pulse& pulse)
{
    const auto span = std::chrono::milliseconds(kPulsedWaitMs) - kTimerSlack;
    return wait.leave - span < pulse.setAt && wait.enter + span > pulse.resetAt;
}

// Threads of a test, joined under one watchdog as its scope ends (a watchdog
// for each would start as many threads again): each ends by itself.
class JoinedThreads {
public:
    explicit JoinedThreads(const char* what) : what_(what) {}
    ~JoinedThreads()
    {
        qxtest::Watchdog watchdog(what_);
        for (std::thread& thread : threads_) thread.join();
    }
    JoinedThreads(const JoinedThreads&) = delete;
    JoinedThreads& operator=(const JoinedThreads&) = delete;

    template <class Body>
    void Start(Body body)
    {
        threads_.emplace_back(std::move(body));
    }

private:
    const char* what_;
    std::vector<std::thread> threads_;
};

// Pulses each of `events` events of the kind asked for once while
// `waitersEach` threads wait on it with a limit. Nothing tells one thread
// that another waits, so each thread says when it is about to, and the pulses
// come a while after the last has said so. Returns what each wait gave.
std::vector<Pulse> PulseWhileThreadsWait(bool manualReset, int events, int waitersEach)
{
    std::vector<Pulse> pulses(events);
    for (Pulse& pulse : pulses) {
        pulse.event = NewEvent(manualReset, false);
        pulse.waits.resize(waitersEach);
    }
    std::atomic<int> about{0};
    {
        JoinedThreads threads("the waits with a limit on pulsed events");
        for (Pulse& pulse : pulses) {
            for (PulsedWait& wait : pulse.waits) {
                threads.Start([&about, &wait, event = pulse.event] {
                    ++about;
                    wait.enter = Clock::now();
                    wait.result = WaitForSingleObject(event, kPulsedWaitMs);
                    wait.leave = Clock::now();
                });
            }
        }
        const int all = events * waitersEach;
        const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(qxtest::kHangMs);
        while (about < all && Clock::now() < giveUp) Sleep(1);
        EXPECT_EQ(about.load(), all) << "threads that came to their wait";
        Sleep(kGetIntoTheWaitMs);
        for (Pulse& pulse : pulses) {
            pulse.setAt = Clock::now();
            EXPECT_TRUE(SetEvent(pulse.event));
            EXPECT_TRUE(ResetEvent(pulse.event));
            pulse.resetAt = Clock::now();
        }
    }
    return pulses;
}

// What the waits on one pulsed event gave.
struct PulseCount {
    int released = 0;  // WAIT_OBJECT_0
    int lost = 0;      // timed out though under way through the whole pulse
    int late = 0;      // timed out, and may not have been under way yet
};

PulseCount Count(const Pulse& pulse)
{
    PulseCount count;
    for (const PulsedWait& wait : pulse.waits) {
        if (wait.result == WAIT_OBJECT_0) {
            ++count.released;
        } else if (wait.result == WAIT_TIMEOUT) {
            ++(SpannedThePulse(wait, pulse) ? count.lost : count.late);
        } else {
            ADD_FAILURE() << "a wait gave " << wait.result;
        }
    }
    return count;
}

}  // namespace

// A SetEvent on a manual-reset event releases every wait under way on it,
// however soon a ResetEvent follows: a released thread that runs only after
// the reset still returns WAIT_OBJECT_0.
TEST(Win32Event, SetThenResetReleasesEveryWaitUnderWayOnAManualResetEvent)
{
    const std::vector<Pulse> pulses = PulseWhileThreadsWait(true, 2, 5);
    int released = 0, lost = 0, late = 0;
    for (const Pulse& pulse : pulses) {
        const PulseCount count = Count(pulse);
        released += count.released;
        lost += count.lost;
        late += count.late;
        EXPECT_FALSE(Signalled(pulse.event));
        CloseHandle(pulse.event);
    }
    EXPECT_EQ(lost, 0) << "waits under way through SetEvent that it did not end; " << released
                       << " released, " << late << " that may not have been under way yet";
}

// A SetEvent on an auto-reset event releases exactly one of the waits under way
// on it and leaves the event unsignalled, so the others run to their limit.
TEST(Win32Event, SetThenResetReleasesExactlyOneWaitUnderWayOnAnAutoResetEvent)
{
    // Many events at once: their waits run out together, in one limit's time.
    const std::vector<Pulse> pulses = PulseWhileThreadsWait(false, 12, 3);
    int missed = 0;
    for (const Pulse& pulse : pulses) {
        const PulseCount count = Count(pulse);
        EXPECT_LE(count.released, 1) << "waits that one SetEvent released";
        // No wait released though some were under way through the set.
        if (count.released == 0 && count.lost > 0) ++missed;
        EXPECT_FALSE(Signalled(pulse.event));
        CloseHandle(pulse.event);
    }
    EXPECT_EQ(missed, 0) << "of " << pulses.size()
                         << " auto-reset events, SetEvent released no wait under way on these";
}

TEST(Win32Wait, TimedWaitOnAnUnsignalledObjectTimesOut)
{
    Handle first(NewEvent(true, false));
    Handle second(NewEvent(false, false));
    EXPECT_EQ(WaitForSingleObject(first.get(), 30), WAIT_TIMEOUT);
    const HANDLE handles[] = {first.get(), second.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 30), WAIT_TIMEOUT);
}

TEST(Win32Wait, AnyOfSeveralTakesTheLowestSignalledIndexAlone)
{
    Handle first(NewEvent(false, false));
    Handle second(NewEvent(false, true));
    Handle third(NewEvent(false, true));
    const HANDLE handles[] = {first.get(), second.get(), third.get()};
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(Signalled(second.get()));
    EXPECT_TRUE(Signalled(third.get()));
}

TEST(Win32Wait, BadArgumentsFailTheWait)
{
    // A closed handle is left out: the platform reuses handle values, so it
    // may name another object by now.
    Handle event(NewEvent(true, true));
    const std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, event.get());
    const HANDLE null = nullptr;

    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        DWORD error;
    };
    const Case cases[] = {
        {"no handles", 0, tooMany.data(), ERROR_INVALID_PARAMETER},
        {"more than the maximum", MAXIMUM_WAIT_OBJECTS + 1, tooMany.data(), ERROR_INVALID_PARAMETER},
        {"a null handle", 1, &null, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        const DWORD result = WaitForMultipleObjects(c.count, c.handles, FALSE, 0);
        const DWORD error = GetLastError();
        EXPECT_EQ(result, WAIT_FAILED);
        EXPECT_EQ(error, c.error);
    }
}

TEST(Win32Handle, ClosingTwiceFails)
{
    HANDLE event = NewEvent(true, false);
    ASSERT_TRUE(CloseHandle(event));
    SetLastError(0);
    const BOOL closed = CloseHandle(event);
    const DWORD error = GetLastError();
    EXPECT_FALSE(closed);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

namespace {

HANDLE NewMutex(bool owned)
{
    HANDLE mutex = CreateMutexA(nullptr, owned, nullptr);
    EXPECT_NE(mutex, nullptr);
    return mutex;
}

// The result of a zero-time wait on another thread, which owns the mutex
// afterwards only while that thread lives.
DWORD WaitOnAnotherThread(HANDLE handle, bool release)
{
    DWORD result = WAIT_FAILED;
    std::thread other([&] {
        result = WaitForSingleObject(handle, 0);
        if (release && result != WAIT_TIMEOUT) ReleaseMutex(handle);
    });
    other.join();
    return result;
}

}  // namespace

TEST(Win32Mutex, OwnerTakesItAgainAndReleasesEveryTake)
{
    Handle mutex(NewMutex(true));
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitOnAnotherThread(mutex.get(), true), WAIT_TIMEOUT);
    ASSERT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(WaitOnAnotherThread(mutex.get(), true), WAIT_TIMEOUT);
    ASSERT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(WaitOnAnotherThread(mutex.get(), true), WAIT_OBJECT_0);
}

TEST(Win32Mutex, ReleaseByAThreadThatDoesNotOwnItFails)
{
    Handle mutex(NewMutex(false));
    SetLastError(0);
    BOOL released = ReleaseMutex(mutex.get());
    DWORD error = GetLastError();
    EXPECT_FALSE(released);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));

    ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    std::thread other([&] {
        SetLastError(0);
        released = ReleaseMutex(mutex.get());
        error = GetLastError();
    });
    other.join();
    EXPECT_FALSE(released);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST(Win32Mutex, OwnerEndingWithoutReleaseAbandonsItToTheNextWaiter)
{
    Handle mutex(NewMutex(false));
    EXPECT_EQ(WaitOnAnotherThread(mutex.get(), false), WAIT_OBJECT_0);
    Handle other(NewEvent(false, false));
    const HANDLE handles[] = {other.get(), mutex.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_ABANDONED_0 + 1);
    // The abandoned wait still made this thread the owner.
    EXPECT_EQ(WaitOnAnotherThread(mutex.get(), true), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

namespace {

DWORD WINAPI StoreParameter(LPVOID parameter)
{
    *static_cast<int*>(parameter) = 42;
    return 0;
}

}  // namespace

TEST(Win32Thread, HandleIsSignalledOnceTheRoutineHasReturned)
{
    int stored = 0;
    DWORD id = 0;
    Handle thread(CreateThread(nullptr, 0, StoreParameter, &stored, 0, &id));
    ASSERT_NE(thread.get(), nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_TRUE(SetThreadPriority(thread.get(), THREAD_PRIORITY_LOWEST));
    {
        qxtest::Watchdog watchdog("an unlimited wait for a thread that ends");
        ASSERT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
    }
    EXPECT_EQ(stored, 42);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0);
}

// A sleep lasts about what it asks for, and the tick count shows it. The
// sleep is measured by the steady clock alone, so that nothing the test does
// afterwards can make up for a sleep that ended early.
TEST(Win32Time, TickCountAdvancesAcrossASleep)
{
    using Clock = std::chrono::steady_clock;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // The platform's timer moves in steps of 10 to 16 ms: a sleep may end up
    // to a step early by a finer clock, and the tick count may lag or lead
    // that clock by a step.
    constexpr DWORD kStepMs = 20;
    const Clock::time_point begun = Clock::now();
    const DWORD start = GetTickCount();
    Sleep(100);
    const auto slept = duration_cast<milliseconds>(Clock::now() - begun);
    EXPECT_GE(slept.count(), 100 - static_cast<long long>(kStepMs));

    // Some systems (Wine among them) move the tick count on from another
    // thread, which a busy machine can keep back a while: the count gets time
    // to catch up with the sleep, but nothing more is asked of the sleep.
    const DWORD shown = static_cast<DWORD>(std::max<long long>(slept.count() - kStepMs, 0));
    const Clock::time_point giveUp = Clock::now() + milliseconds(qxtest::kHangMs);
    DWORD elapsed = GetTickCount() - start;
    while (elapsed < shown && Clock::now() < giveUp) {
        Sleep(1);  // leaves the processor to the thread that moves the count
        elapsed = GetTickCount() - start;
    }
    EXPECT_GE(elapsed, shown) << "ms of ticks over a sleep of " << slept.count() << " ms";
    // Moved forward with the time, not back (a huge unsigned difference) nor
    // ahead of it.
    const auto passed = duration_cast<milliseconds>(Clock::now() - begun);
    EXPECT_LE(elapsed, static_cast<DWORD>(passed.count()) + kStepMs);
}
