#include "xp/windows/XpEventWindows.h"
#include "xp/windows/XpThreadWindows.h"

#include "testing/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A procedure that runs until its gate opens, counting its runs. A gate that
// stays shut past the hang bound lets it end all the same, so that no test
// waits for it for good.
struct Gated {
    Gated() { gate.Create(true); }
    XpEventWindows gate;
    std::atomic<int> runs{0};
    std::atomic<bool> done{false};

    static int Run(void* self)
    {
        auto* gated = static_cast<Gated*>(self);
        ++gated->runs;
        gated->gate.WaitTimeout(qxtest::kHangMs);
        gated->done = true;
        return static_cast<int>(QXAPI_E_ABORTED);
    }
};

TEST(XpThreadWindows, RefusesUseBeforeStartAndANullProcedure)
{
    XpThreadWindows thread;
    EXPECT_EQ(thread.Join(), QXAPI_E_NOT_INIT);
    EXPECT_EQ(thread.SetPriority(2), QXAPI_E_NOT_INIT);
    EXPECT_EQ(thread.Start(nullptr, nullptr), QXAPI_E_INVALID_ARG);
    thread.Close();  // nothing held: does nothing
    EXPECT_EQ(thread.Join(), QXAPI_E_NOT_INIT);
}

TEST(XpThreadWindows, SecondStartIsRefusedUntilCloseAndAJoinedThreadKeepsItsHandle)
{
    Gated gated, other;
    other.gate.Set();
    XpThreadWindows thread;
    ASSERT_EQ(thread.Start(Gated::Run, &gated), QXAPI_OK);
    // Refused: it neither starts other nor takes the place of the first.
    EXPECT_EQ(thread.Start(Gated::Run, &other), QXAPI_E_EXISTS);
    gated.gate.Set();
    EXPECT_EQ(thread.Join(), QXAPI_OK);
    EXPECT_TRUE(gated.done);
    EXPECT_EQ(thread.Join(), QXAPI_OK);  // already joined: at once
    EXPECT_EQ(thread.Start(Gated::Run, &other), QXAPI_E_EXISTS);
    EXPECT_EQ(thread.SetPriority(2), QXAPI_OK);  // the handle is still held
    thread.Close();
    EXPECT_EQ(thread.Start(Gated::Run, &gated), QXAPI_OK);
    thread.Close();
    EXPECT_EQ(gated.runs, 2);
    EXPECT_EQ(other.runs, 0);
}

TEST(XpThreadWindows, PriorityLevelsAreZeroToFour)
{
    Gated gated;
    XpThreadWindows thread;
    ASSERT_EQ(thread.Start(Gated::Run, &gated), QXAPI_OK);
    EXPECT_EQ(thread.SetPriority(5), QXAPI_E_INVALID_ARG);
    EXPECT_EQ(thread.SetPriority(-1), QXAPI_E_INVALID_ARG);
    for (int level = 4; level >= 0; --level) EXPECT_EQ(thread.SetPriority(level), QXAPI_OK);
    gated.gate.Set();
}

TEST(XpThreadWindows, DestructorWaitsForTheThread)
{
    Gated gated;
    {
        XpThreadWindows thread;
        ASSERT_EQ(thread.Start(Gated::Run, &gated), QXAPI_OK);
        gated.gate.Set();
    }
    EXPECT_TRUE(gated.done);
}

}  // namespace
