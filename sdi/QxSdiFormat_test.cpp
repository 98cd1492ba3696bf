#include "sdi/QxSdiFormat.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(GetVidStdName, NamesEveryStandardAndOnlyThose) {
  EXPECT_STREQ(GetVidStdName(QXAPI_VIDSTD_1080P50), "QXAPI_VIDSTD_1080P50");
  EXPECT_STREQ(GetVidStdName(38), "QXAPI_VIDSTD_1080I59_94");
  EXPECT_STREQ(GetVidStdName(45), "QXAPI_VIDSTD_720P23_98");
  EXPECT_STREQ(GetVidStdName(52), "QXAPI_VIDSTD_720P60");
  EXPECT_STREQ(GetVidStdName(53), "QXAPI_VIDSTD_525I59_94");
  EXPECT_STREQ(GetVidStdName(QXAPI_VIDSTD_625I50), "QXAPI_VIDSTD_625I50");
  EXPECT_STREQ(GetVidStdName(-1), "QXAPI_VIDSTD_UNKNOWN");
  for (int32_t other : {0, 33, 55, -2, 1, 0x7FFFFFFF, int32_t(0x80000000)})
    EXPECT_STREQ(GetVidStdName(other), "???") << other;
  for (int32_t v = 34; v <= 54; ++v)
    EXPECT_EQ(std::string(GetVidStdName(v)).rfind("QXAPI_VIDSTD_", 0), 0u) << v;
}

} // namespace
