// The monitor's waits: every waiter sees a change that is notified, a wait
// with a limit ends with the condition's answer, and two threads that hand
// a turn back and forth never both wait for good.
#include "xp/XpMonitor.h"

#include "testing/Watchdog.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(XpMonitor, EveryWaiterSeesANotifiedChange)
{
    XpMonitor monitor;
    ASSERT_EQ(monitor.Status(), QXAPI_OK);
    bool open = false;
    int woken = 0;
    constexpr int kWaiters = 8;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            const XpMonitor::Held held(monitor);
            if (monitor.Wait([&] { return open; }, -1)) ++woken;
        });
    }
    {
        const XpMonitor::Held held(monitor);
        open = true;
        monitor.NotifyAll();
    }
    qxtest::Watchdog watchdog("the waiters");
    for (std::thread& waiter : waiters) waiter.join();
    EXPECT_EQ(woken, kWaiters);
}

TEST(XpMonitor, AWaitWithALimitEndsWithTheConditionsAnswer)
{
    XpMonitor monitor;
    const XpMonitor::Held held(monitor);
    EXPECT_FALSE(monitor.Wait([] { return false; }, 0));
    EXPECT_FALSE(monitor.Wait([] { return false; }, 3 * XpMonitor::kRecheckMs));
    EXPECT_TRUE(monitor.Wait([] { return true; }, 0));
    int looks = 0;
    EXPECT_TRUE(monitor.Wait([&] { return ++looks > 2; }, -1));
}

// Each thread waits for its turn and gives the other one: a wake-up lost
// between them would leave both waiting, which the rechecks must prevent.
TEST(XpMonitor, TwoThreadsHandingATurnBackAndForthNeverBothWait)
{
    XpMonitor monitor;
    constexpr int kTurns = 2000;
    int turn = 0;  // even: the first thread's
    const auto play = [&](int parity) {
        for (int i = 0; i < kTurns / 2; ++i) {
            const XpMonitor::Held held(monitor);
            monitor.Wait([&] { return turn % 2 == parity; }, -1);
            ++turn;
            monitor.NotifyAll();
        }
    };
    qxtest::Watchdog watchdog("the turns");
    std::thread other(play, 1);
    play(0);
    other.join();
    EXPECT_EQ(turn, kTurns);
}

}  // namespace
