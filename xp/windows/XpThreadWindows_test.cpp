#include "xp/windows/XpEventWindows.h"
#include "xp/windows/XpThreadWindows.h"

#include "testing/AtOnce.h"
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

// The owner of a thread object need not be one thread: starts, joins and
// closes that meet still start one thread, wait for it and close it once.
TEST(XpThreadWindows, CallsFromSeveralThreadsAtOnceStartOneThreadAndCloseItOnce)
{
    constexpr int kRounds = 50;
    XpThreadWindows thread;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        Gated gated;
        QxStatus first = QXAPI_E_FAILED, second = QXAPI_E_FAILED;
        qxtest::RunAtOnce({[&] { first = thread.Start(Gated::Run, &gated); },
                           [&] { second = thread.Start(Gated::Run, &gated); }});
        // One of them started the thread; the other was refused and did
        // nothing to it.
        EXPECT_TRUE((first == QXAPI_OK && second == QXAPI_E_EXISTS) ||
                    (first == QXAPI_E_EXISTS && second == QXAPI_OK))
            << first << ", " << second;
        gated.gate.Set();
        QxStatus joined = QXAPI_E_FAILED;
        qxtest::RunAtOnce(
            {[&] { thread.Close(); }, [&] { joined = thread.Join(); }, [&] { thread.Close(); }});
        // A Join that came after a Close found nothing held.
        EXPECT_TRUE(joined == QXAPI_OK || joined == QXAPI_E_NOT_INIT) << joined;
        EXPECT_TRUE(gated.done);
        EXPECT_EQ(gated.runs, 1);
        EXPECT_EQ(thread.Join(), QXAPI_E_NOT_INIT);  // closed, and ready for the next round
    }
}

}  // namespace
