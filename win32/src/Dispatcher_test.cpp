#include "testing/Watchdog.h"

#include <w32sim/w32sim.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <list>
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
