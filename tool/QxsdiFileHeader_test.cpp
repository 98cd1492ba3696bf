#include "tool/QxsdiFileHeader.h"

#include <gtest/gtest.h>

#include "sdi/QxSdiFormat.h"

namespace {

TEST(FileVidStdToVidStd, MapsEveryCodeOfTheFile) {
  // Indexed by the file's code; 14 and 15 are 1080p30 then 1080p29.97, the
  // reverse of the 720p pair 6 and 7.
  const int32_t expected[] = {
      QXAPI_VIDSTD_UNKNOWN,    QXAPI_VIDSTD_625I50,  QXAPI_VIDSTD_525I59_94,
      QXAPI_VIDSTD_720P23_98,  QXAPI_VIDSTD_720P24,  QXAPI_VIDSTD_720P25,
      QXAPI_VIDSTD_720P29_97,  QXAPI_VIDSTD_720P30,  QXAPI_VIDSTD_720P50,
      QXAPI_VIDSTD_720P59_94,  QXAPI_VIDSTD_720P60,  QXAPI_VIDSTD_1080P23_98,
      QXAPI_VIDSTD_1080P24,    QXAPI_VIDSTD_1080P25, QXAPI_VIDSTD_1080P30,
      QXAPI_VIDSTD_1080P29_97, QXAPI_VIDSTD_1080I50, QXAPI_VIDSTD_1080I59_94,
      QXAPI_VIDSTD_1080I60,    QXAPI_VIDSTD_1080P50, QXAPI_VIDSTD_1080P59_94,
      QXAPI_VIDSTD_1080P60,
  };
  for (int code = 0; code <= 255; ++code) {
    const int32_t want = code < 22 ? expected[code] : QXAPI_VIDSTD_UNKNOWN;
    EXPECT_EQ(FileVidStdToVidStd(static_cast<uint8_t>(code)), want) << "code " << code;
  }
}

}  // namespace
