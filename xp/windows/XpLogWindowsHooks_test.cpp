#include "xp/windows/XpLogWindows.h"

#include <w32sim/w32sim.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Watches both places a log line goes: the debugger output and stdout.
class XpLogWindowsOutput : public testing::Test {
protected:
    XpLogWindowsOutput()
    {
        w32sim::SetDebugOutputHook([this](const std::string& text) { debugger_ += text; });
        w32sim::SetEventLogHook([this](const w32sim::ReportedEvent& e) { events_.push_back(e); });
    }
    ~XpLogWindowsOutput() override
    {
        w32sim::SetDebugOutputHook(nullptr);
        w32sim::SetEventLogHook(nullptr);
    }

    // Logs one line and returns what reached stdout; it must equal what
    // reached the debugger.
    std::string Log(int level, int threshold, const char* file, int line, const char* format, ...)
    {
        debugger_.clear();
        testing::internal::CaptureStdout();
        va_list args;
        va_start(args, format);
        log_.Log(level, threshold, file, line, format, args);
        va_end(args);
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, debugger_);
        return out;
    }

    XpLogWindows log_;
    std::string debugger_;
    std::vector<w32sim::ReportedEvent> events_;
};

TEST_F(XpLogWindowsOutput, LevelsBelowTheThresholdAreDropped)
{
    EXPECT_EQ(Log(2, 3, "a", 12, "x=%d", 5), "");
    EXPECT_EQ(Log(3, 3, "a", 12, "x=%d", 5), "a(12): x=5\n");
    EXPECT_EQ(Log(4, 3, "a", 12, "x=%d", 5), "a(12): x=5\n");
    EXPECT_EQ(Log(-1, 0, "a", 1, "m"), "");
    EXPECT_EQ(Log(0, -1, "a", 1, "m"), "a(1): m\n");
}

TEST_F(XpLogWindowsOutput, LineIsNotFormattedASecondTime)
{
    EXPECT_EQ(Log(0, 0, "f.cpp", 7, "100%% done %s", "%d%n"), "f.cpp(7): 100% done %d%n\n");
}

TEST_F(XpLogWindowsOutput, OverlongLineIsCutToTheBufferKeepingItsNewline)
{
    const std::string message(2000, 'x');
    const std::string line = Log(0, 0, "f", 1, "%s", message.c_str());
    ASSERT_EQ(line.size(), 999u);
    EXPECT_EQ(line, "f(1): " + std::string(992, 'x') + "\n");

    const std::string file(1500, 'p');
    EXPECT_EQ(Log(0, 0, file.c_str(), 1, "m"), std::string(998, 'p') + "\n");

    const std::string exact(998 - 6, 'y');  // prefix "f(1): " and this fill 998
    EXPECT_EQ(Log(0, 0, "f", 1, "%s", exact.c_str()), "f(1): " + exact + "\n");
}

TEST_F(XpLogWindowsOutput, EventTypeComesFromTheTopTwoBits)
{
    ASSERT_EQ(log_.SetEventSourceName("Qx Source", 0), QXAPI_OK);
    const char* strings[] = {"one", "%s two"};
    const struct { uint32_t id; WORD type; } cases[] = {
        {0x00000010u, EVENTLOG_SUCCESS},
        {0x40000011u, EVENTLOG_INFORMATION_TYPE},
        {0x80000012u, EVENTLOG_WARNING_TYPE},
        {0xC0000013u, EVENTLOG_ERROR_TYPE},
    };
    for (const auto& c : cases) log_.WriteEventLog(c.id, 2, strings);
    ASSERT_EQ(events_.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events_[i].source, "Qx Source");
        EXPECT_EQ(events_[i].eventId, cases[i].id);
        EXPECT_EQ(events_[i].type, cases[i].type);
        EXPECT_EQ(events_[i].category, 0);
        EXPECT_EQ(events_[i].strings, (std::vector<std::string>{"one", "%s two"}));
        EXPECT_TRUE(events_[i].data.empty());
    }
}

TEST_F(XpLogWindowsOutput, RefusedSourceNameLeavesThePreviousOneInForce)
{
    log_.WriteEventLog(1, 0, nullptr);  // before any name: the empty one
    ASSERT_EQ(log_.SetEventSourceName(std::string(99, 'n').c_str(), 0), QXAPI_OK);
    EXPECT_EQ(log_.SetEventSourceName(std::string(100, 'm').c_str(), 0), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_EQ(log_.SetEventSourceName("other", 1), QXAPI_E_INVALID_ARG);
    log_.WriteEventLog(2, 0, nullptr);
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].source, "");
    EXPECT_EQ(events_[1].source, std::string(99, 'n'));
}

TEST_F(XpLogWindowsOutput, StringCountsThatCannotBeReportedAreRefused)
{
    const char* one[] = {"s"};
    log_.WriteEventLog(1, -1, one);
    log_.WriteEventLog(1, 65536, one);
    log_.WriteEventLog(1, 1, nullptr);
    EXPECT_TRUE(events_.empty());

    const std::vector<const char*> most(65535, "s");
    log_.WriteEventLog(1, 65535, const_cast<const char**>(most.data()));
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].strings.size(), 65535u);
}

}  // namespace
