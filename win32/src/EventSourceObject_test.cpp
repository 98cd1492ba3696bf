#include <w32sim/w32sim.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(EventLog, ReportsExactlyWhatItIsGiven)
{
    std::vector<w32sim::ReportedEvent> seen;
    w32sim::SetEventLogHook([&](const w32sim::ReportedEvent& e) { seen.push_back(e); });
    const HANDLE source = RegisterEventSourceA(nullptr, "Qx Test");
    ASSERT_NE(source, nullptr);
    LPCSTR strings[] = {"100% %s %n", "second"};
    ASSERT_TRUE(ReportEventA(source, EVENTLOG_WARNING_TYPE, 3, 0xC0000005u, nullptr, 2, 0,
                             strings, nullptr));
    EXPECT_TRUE(DeregisterEventSource(source));
    w32sim::SetEventLogHook(nullptr);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].source, "Qx Test");
    EXPECT_EQ(seen[0].type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(seen[0].category, 3);
    EXPECT_EQ(seen[0].eventId, 0xC0000005u);
    EXPECT_EQ(seen[0].strings, (std::vector<std::string>{"100% %s %n", "second"}));
    EXPECT_TRUE(seen[0].data.empty());
}

TEST(EventLog, RefusesBadArgumentsAndClosedSources)
{
    EXPECT_EQ(RegisterEventSourceA(nullptr, nullptr), nullptr);
    EXPECT_EQ(RegisterEventSourceA("\\\\elsewhere", "x"), nullptr);
    const HANDLE source = RegisterEventSourceA(nullptr, "");
    ASSERT_NE(source, nullptr);
    LPCSTR withNull[] = {"a", nullptr};
    EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, nullptr, nullptr));
    EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 2, 0, withNull, nullptr));
    EXPECT_FALSE(ReportEventA(source, 0x40, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(DeregisterEventSource(source));
    EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_FALSE(DeregisterEventSource(source));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(DeregisterEventSource(event));  // not an event source
    CloseHandle(event);
}

}  // namespace
