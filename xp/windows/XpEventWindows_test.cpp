#include "xp/windows/XpEventWindows.h"
#include "xp/windows/XpThreadWindows.h"

#include "testing/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(XpEventWindows, RefusesUseBeforeCreateAndASecondCreate)
{
    XpEventWindows event;
    EXPECT_EQ(event.Set(), QXAPI_E_NOT_INIT);
    EXPECT_EQ(event.Reset(), QXAPI_E_NOT_INIT);
    EXPECT_EQ(event.Wait(), QXAPI_E_NOT_INIT);
    EXPECT_EQ(event.WaitTimeout(0), QXAPI_E_NOT_INIT);
    ASSERT_EQ(event.Create(false), QXAPI_OK);
    EXPECT_EQ(event.Create(true), QXAPI_E_EXISTS);
    event.Close();
    EXPECT_EQ(event.Set(), QXAPI_E_NOT_INIT);
    EXPECT_EQ(event.Create(true), QXAPI_OK);
}

TEST(XpEventWindows, ZeroTimeoutAnswersAtOnceAndConsumesAnAutoResetSignal)
{
    XpEventWindows event;
    ASSERT_EQ(event.Create(false), QXAPI_OK);
    EXPECT_EQ(event.WaitTimeout(0), QXAPI_E_TIMEOUT);
    ASSERT_EQ(event.Set(), QXAPI_OK);
    EXPECT_EQ(event.WaitTimeout(0), QXAPI_OK);
    EXPECT_EQ(event.WaitTimeout(0), QXAPI_E_TIMEOUT);
    EXPECT_EQ(event.WaitTimeout(10), QXAPI_E_TIMEOUT);
}

TEST(XpEventWindows, ManualResetStaysSetUntilReset)
{
    XpEventWindows event;
    ASSERT_EQ(event.Create(true), QXAPI_OK);
    ASSERT_EQ(event.Set(), QXAPI_OK);
    {
        qxtest::Watchdog watchdog("a wait without time-out on a set event");
        EXPECT_EQ(event.Wait(), QXAPI_OK);
    }
    EXPECT_EQ(event.WaitTimeout(0), QXAPI_OK);
    ASSERT_EQ(event.Reset(), QXAPI_OK);
    EXPECT_EQ(event.WaitTimeout(0), QXAPI_E_TIMEOUT);
}

struct Waiters {
    XpEventWindows event;
    XpEventWindows done;  // auto-reset: one set per waiter released
    std::atomic<int> released{0};

    static int Wait(void* self)
    {
        auto* w = static_cast<Waiters*>(self);
        if (w->event.Wait() == QXAPI_OK) ++w->released;
        w->done.Set();
        return 0;
    }
};

TEST(XpEventWindows, AutoResetReleasesOneWaiterPerSet)
{
    // The waiters wait without time-out; their joins are the test's last act.
    qxtest::Watchdog watchdog("the test of waiters released one at a time");
    Waiters w;
    ASSERT_EQ(w.event.Create(false), QXAPI_OK);
    ASSERT_EQ(w.done.Create(false), QXAPI_OK);
    XpThreadWindows first, second;
    ASSERT_EQ(first.Start(Waiters::Wait, &w), QXAPI_OK);
    ASSERT_EQ(second.Start(Waiters::Wait, &w), QXAPI_OK);
    ASSERT_EQ(w.event.Set(), QXAPI_OK);
    ASSERT_EQ(w.done.WaitTimeout(qxtest::kHangMs), QXAPI_OK);
    EXPECT_EQ(w.released, 1);
    EXPECT_EQ(w.done.WaitTimeout(50), QXAPI_E_TIMEOUT);  // the other one still waits
    EXPECT_EQ(w.released, 1);
    ASSERT_EQ(w.event.Set(), QXAPI_OK);
    first.Close();
    second.Close();
    EXPECT_EQ(w.released, 2);
}

TEST(XpEventWindows, ManualResetReleasesEveryWaiter)
{
    qxtest::Watchdog watchdog("the test of waiters released all at once");
    Waiters w;
    ASSERT_EQ(w.event.Create(true), QXAPI_OK);
    ASSERT_EQ(w.done.Create(false), QXAPI_OK);
    XpThreadWindows threads[3];
    for (auto& t : threads) ASSERT_EQ(t.Start(Waiters::Wait, &w), QXAPI_OK);
    ASSERT_EQ(w.event.Set(), QXAPI_OK);
    for (auto& t : threads) t.Close();
    EXPECT_EQ(w.released, 3);
}

}  // namespace
