#include "testing/Watchdog.h"

#include <w32sim/w32sim.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace {

// Generous bound for things that should happen at once, on a loaded machine.
constexpr auto kPatience = std::chrono::seconds(20);

struct Event {
    explicit Event(bool manualReset, bool initial = false)
        : handle(CreateEventA(nullptr, manualReset, initial, nullptr))
    {
    }
    ~Event() { CloseHandle(handle); }
    HANDLE handle;
};

// Waits until condition holds or kPatience has passed; returns whether it held.
template <class Condition>
bool Eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(Waits, LowestSignalledIndexWinsAndOnlyItIsConsumed)
{
    Event quiet(false), first(false), second(false);
    SetEvent(first.handle);
    SetEvent(second.handle);
    const HANDLE handles[] = {quiet.handle, first.handle, second.handle};
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(first.handle, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(second.handle, 0), WAIT_OBJECT_0);
}

TEST(Waits, ZeroTimeoutOnAnUnsignalledObjectTimesOutAndFiniteTimeoutsRunOut)
{
    Event event(true);
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event.handle, 30), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(Waits, SetFromAnotherThreadEndsAnInfiniteWait)
{
    Event event(false);
    qxtest::TestThread setter("the setter", [&] { SetEvent(event.handle); });
    qxtest::Watchdog watchdog("a wait without time-out", [&] { SetEvent(event.handle); });
    EXPECT_EQ(WaitForSingleObject(event.handle, INFINITE), WAIT_OBJECT_0);
}

TEST(Waits, AutoResetEventReleasesExactlyOneWaiterPerSet)
{
    Event event(false);
    std::atomic<int> released{0};
    std::list<qxtest::TestThread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back(
            "a waiter without time-out",
            [&] {
                if (WaitForSingleObject(event.handle, INFINITE) == WAIT_OBJECT_0) ++released;
            },
            [&] { SetEvent(event.handle); });
    }
    SetEvent(event.handle);
    ASSERT_TRUE(Eventually([&] { return released == 1; }));
    // The set was consumed: the event is not left signalled for anyone else.
    EXPECT_EQ(WaitForSingleObject(event.handle, 20), WAIT_TIMEOUT);
    EXPECT_EQ(released, 1);
    SetEvent(event.handle);
    for (auto& waiter : waiters) waiter.Join();
    EXPECT_EQ(released, 2);
}

TEST(Waits, AutoResetEventStaysSignalledUntilAWaitConsumesIt)
{
    Event event(false);
    SetEvent(event.handle);
    SetEvent(event.handle);
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
}

TEST(Waits, ManualResetEventReleasesEveryWaiterUntilReset)
{
    Event event(true);
    std::atomic<int> released{0};
    std::list<qxtest::TestThread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back("a waiter without time-out", [&] {
            if (WaitForSingleObject(event.handle, INFINITE) == WAIT_OBJECT_0) ++released;
        });
    }
    SetEvent(event.handle);
    for (auto& waiter : waiters) waiter.Join();
    EXPECT_EQ(released, 3);
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_OBJECT_0);
    ResetEvent(event.handle);
    EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
}

// Counts the waits that come to sleep while it lives, through the stand-in's
// wait hook: a wait calls it once it is registered with its objects, so from
// then on whatever signals one of them ends that wait. Only the waits a test
// watches may sleep while it counts, and it must outlive their threads.
class SleepingWaits {
public:
    SleepingWaits()
    {
        w32sim::SetWaitHook([this](DWORD) { ++count_; });
    }
    ~SleepingWaits() { w32sim::SetWaitHook(nullptr); }
    SleepingWaits(const SleepingWaits&) = delete;
    SleepingWaits& operator=(const SleepingWaits&) = delete;

    // Whether n waits have come to sleep within kPatience.
    bool Reach(int n)
    {
        return Eventually([&] { return count_.load() >= n; });
    }

private:
    std::atomic<int> count_{0};
};

// Pulses event (SetEvent, then ResetEvent at once unless reset is false)
// while `waiters` threads are certainly asleep in a wait for it or for a stop
// event, which is set next. Returns each wait's result: WAIT_OBJECT_0 for one
// that the pulse released, WAIT_OBJECT_0 + 1 for one that the stop ended.
std::vector<DWORD> PulseWhileWaitsSleep(HANDLE event, bool reset, int waiters)
{
    Event stop(true);
    std::vector<DWORD> results(waiters, WAIT_FAILED);
    SleepingWaits sleeping;
    std::list<qxtest::TestThread> threads;
    for (DWORD& result : results) {
        threads.emplace_back("a wait for a pulsed event", [&result, event, &stop] {
            const HANDLE handles[] = {event, stop.handle};
            result = WaitForMultipleObjects(2, handles, FALSE, qxtest::kHangMs);
        });
    }
    EXPECT_TRUE(sleeping.Reach(waiters)) << "the waits did not all come to sleep";
    SetEvent(event);
    if (reset) ResetEvent(event);
    SetEvent(stop.handle);
    for (auto& thread : threads) thread.Join();
    return results;
}

long Count(const std::vector<DWORD>& results, DWORD result)
{
    return static_cast<long>(std::count(results.begin(), results.end(), result));
}

// The set satisfies every wait of its moment, so a reset at once undoes none.
TEST(Waits, SetThenResetReleasesEveryWaitAsleepOnAManualResetEvent)
{
    Event event(true);
    const std::vector<DWORD> results = PulseWhileWaitsSleep(event.handle, true, 5);
    EXPECT_EQ(Count(results, WAIT_OBJECT_0), 5);
}

// The set satisfies one wait of its moment, which takes the signal: a reset
// that follows changes nothing, and none is needed. (A wait that came to look
// again later would lose the signal to the reset only now and then, hence the
// rounds.)
TEST(Waits, SetReleasesExactlyOneWaitAsleepOnAnAutoResetEventAndLeavesItUnsignalled)
{
    for (int round = 0; round < 10; ++round) {
        const bool reset = round > 0;
        SCOPED_TRACE(reset ? "SetEvent, then ResetEvent, round " + std::to_string(round)
                           : "SetEvent alone");
        Event event(false);
        const std::vector<DWORD> results = PulseWhileWaitsSleep(event.handle, reset, 4);
        EXPECT_EQ(Count(results, WAIT_OBJECT_0), 1);
        EXPECT_EQ(Count(results, WAIT_OBJECT_0 + 1), 3);
        EXPECT_EQ(WaitForSingleObject(event.handle, 0), WAIT_TIMEOUT);
    }
}

// A sleeping wait is satisfied by the first of its objects to be signalled,
// as it is signalled, whatever its index; an object signalled later finds the
// wait over and keeps its signal.
TEST(Waits, TheFirstObjectSignalledWhileAWaitSleepsSatisfiesItAlone)
{
    Event first(false), second(false);
    DWORD result = WAIT_FAILED;
    SleepingWaits sleeping;
    qxtest::TestThread waiter("a wait for two events", [&] {
        const HANDLE handles[] = {first.handle, second.handle};
        result = WaitForMultipleObjects(2, handles, FALSE, qxtest::kHangMs);
    });
    EXPECT_TRUE(sleeping.Reach(1)) << "the wait did not come to sleep";
    SetEvent(second.handle);
    SetEvent(first.handle);
    waiter.Join();
    EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(first.handle, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second.handle, 0), WAIT_TIMEOUT);
}

// Released while a thread sleeps in a wait for it, a mutex is that thread's at
// once: the releasing thread cannot take it back, the releasing thread's end
// leaves it alone, and the new owner's end abandons it.
TEST(Waits, AReleasedMutexPassesAtOnceToTheThreadAsleepInAWaitForIt)
{
    const HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(mutex, nullptr);
    std::atomic<bool> owned{false}, release{false}, end{false};
    DWORD takenBack = WAIT_FAILED, passed = WAIT_FAILED;
    {
        SleepingWaits sleeping;
        qxtest::TestThread releaser(
            "the thread that releases the mutex",
            [&] {
                if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return;
                owned = true;
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ReleaseMutex(mutex);
                takenBack = WaitForSingleObject(mutex, 0);
            },
            [&] { release = true; });
        ASSERT_TRUE(Eventually([&] { return owned.load(); }));
        qxtest::TestThread waiter(
            "a wait for the mutex",
            [&] {
                passed = WaitForSingleObject(mutex, qxtest::kHangMs);
                while (!end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            [&] { end = true; });
        EXPECT_TRUE(sleeping.Reach(1)) << "the wait did not come to sleep";
        release = true;
        releaser.Join();
        EXPECT_EQ(takenBack, WAIT_TIMEOUT);
        // The releaser has ended: the mutex is still the waiter's.
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
        end = true;
        waiter.Join();
        EXPECT_EQ(passed, WAIT_OBJECT_0);
    }
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

DWORD WINAPI RunUntilTold(LPVOID end)
{
    while (!*static_cast<std::atomic<bool>*>(end))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

TEST(Waits, AThreadsEndReleasesEveryWaitForIt)
{
    std::atomic<bool> end{false};
    const HANDLE thread = CreateThread(nullptr, 0, RunUntilTold, &end, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    std::vector<DWORD> results(3, WAIT_FAILED);
    {
        SleepingWaits sleeping;
        std::list<qxtest::TestThread> waiters;
        for (DWORD& result : results) {
            waiters.emplace_back("a wait for a thread", [&result, thread] {
                result = WaitForSingleObject(thread, qxtest::kHangMs);
            });
        }
        EXPECT_TRUE(sleeping.Reach(3)) << "the waits did not all come to sleep";
        end = true;
    }
    EXPECT_EQ(Count(results, WAIT_OBJECT_0), 3);
    // Ended before its flag goes, whatever the waits gave.
    EXPECT_EQ(WaitForSingleObject(thread, qxtest::kHangMs), WAIT_OBJECT_0);
    CloseHandle(thread);
}

TEST(Waits, RefusesBadArguments)
{
    Event event(true);
    const HANDLE twice[] = {event.handle, event.handle};
    const HANDLE one[] = {event.handle};
    const std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, event.handle);
    struct Case { DWORD count; const HANDLE* handles; BOOL all; DWORD error; };
    const Case cases[] = {
        {0, one, FALSE, ERROR_INVALID_PARAMETER},
        {1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        {DWORD(tooMany.size()), tooMany.data(), FALSE, ERROR_INVALID_PARAMETER},
        {2, twice, FALSE, ERROR_INVALID_PARAMETER},
        {1, one, TRUE, ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST(Waits, NamedEventsAreRefused)
{
    EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "name"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(TickCount, ElapsedTimeIsRightAcrossTheWrap)
{
    const DWORD now = GetTickCount();
    w32sim::AdvanceTickCount(0xFFFFFFFFu - now - 5);  // 5 ms before the wrap
    const DWORD before = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const DWORD after = GetTickCount();
    EXPECT_LT(after, before);
    EXPECT_GE(DWORD(after - before), 20u);
    EXPECT_LT(DWORD(after - before), 60000u);
}

}  // namespace
