#include "xp/windows/XpLogWindows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(XpLogWindows, SourceNameMustLeaveRoomForItsTerminator)
{
    XpLogWindows log;
    EXPECT_EQ(log.SetEventSourceName(std::string(99, 'n').c_str(), 0), QXAPI_OK);
    EXPECT_EQ(log.SetEventSourceName(std::string(100, 'n').c_str(), 0), QXAPI_E_BUF_TOO_SMALL);
    EXPECT_EQ(log.SetEventSourceName("", 0), QXAPI_OK);
}

TEST(XpLogWindows, ReservedArgumentIsCheckedFirst)
{
    XpLogWindows log;
    EXPECT_EQ(log.SetEventSourceName("valid", 1), QXAPI_E_INVALID_ARG);
    EXPECT_EQ(log.SetEventSourceName(std::string(100, 'n').c_str(), 1), QXAPI_E_INVALID_ARG);
    EXPECT_EQ(log.SetEventSourceName(nullptr, 0), QXAPI_E_INVALID_ARG);
}

}  // namespace
