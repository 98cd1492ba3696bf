#include "sdi/QxSdiFormat.h"

#include <gtest/gtest.h>

namespace {

TEST(GetVidStdName, NamesEveryStandardAndOnlyThose) {
  struct Case {
    int32_t value;
    const char* name;
  } cases[] = {
      {34, "QXAPI_VIDSTD_1080P50"},    {35, "QXAPI_VIDSTD_1080P59_94"},
      {36, "QXAPI_VIDSTD_1080P60"},    {37, "QXAPI_VIDSTD_1080I50"},
      {38, "QXAPI_VIDSTD_1080I59_94"}, {39, "QXAPI_VIDSTD_1080I60"},
      {40, "QXAPI_VIDSTD_1080P23_98"}, {41, "QXAPI_VIDSTD_1080P24"},
      {42, "QXAPI_VIDSTD_1080P25"},    {43, "QXAPI_VIDSTD_1080P29_97"},
      {44, "QXAPI_VIDSTD_1080P30"},    {45, "QXAPI_VIDSTD_720P23_98"},
      {46, "QXAPI_VIDSTD_720P24"},     {47, "QXAPI_VIDSTD_720P25"},
      {48, "QXAPI_VIDSTD_720P29_97"},  {49, "QXAPI_VIDSTD_720P30"},
      {50, "QXAPI_VIDSTD_720P50"},     {51, "QXAPI_VIDSTD_720P59_94"},
      {52, "QXAPI_VIDSTD_720P60"},     {53, "QXAPI_VIDSTD_525I59_94"},
      {54, "QXAPI_VIDSTD_625I50"},     {-1, "QXAPI_VIDSTD_UNKNOWN"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(GetVidStdName(c.value), c.name) << c.value;
  EXPECT_EQ(QXAPI_VIDSTD_1080P50, 34);
  EXPECT_EQ(QXAPI_VIDSTD_625I50, 54);
  for (int32_t other : {0, 33, 55, -2, 1, 0x7FFFFFFF, int32_t(0x80000000)})
    EXPECT_STREQ(GetVidStdName(other), "???") << other;
}

} // namespace
