// Which priority each level of XpThreadWindows asks for, as the stand-in
// sees the call.
#include "xp/windows/XpEventWindows.h"
#include "xp/windows/XpThreadWindows.h"

#include "testing/Watchdog.h"

#include <w32sim/w32sim.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

int AwaitGate(void* gate)
{
    return static_cast<XpEventWindows*>(gate)->WaitTimeout(qxtest::kHangMs);
}

TEST(XpThreadWindowsHooks, EachLevelAsksForItsPriority)
{
    std::vector<int> asked;
    w32sim::SetThreadPriorityHook([&asked](int priority) { asked.push_back(priority); });
    XpEventWindows gate;
    ASSERT_EQ(gate.Create(true), QXAPI_OK);
    XpThreadWindows thread;
    ASSERT_EQ(thread.Start(AwaitGate, &gate), QXAPI_OK);

    const struct {
        int level;
        int priority;
    } levels[] = {
        {0, THREAD_PRIORITY_LOWEST},       {1, THREAD_PRIORITY_BELOW_NORMAL},
        {2, THREAD_PRIORITY_NORMAL},       {3, THREAD_PRIORITY_ABOVE_NORMAL},
        {4, THREAD_PRIORITY_HIGHEST},
    };
    for (const auto& row : levels) {
        asked.clear();
        EXPECT_EQ(thread.SetPriority(row.level), QXAPI_OK);
        EXPECT_EQ(asked, std::vector<int>{row.priority}) << "level " << row.level;
    }
    w32sim::SetThreadPriorityHook(nullptr);
    gate.Set();
}

}  // namespace
