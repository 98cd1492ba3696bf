#include "sdi/QxSdiFormat.h"

namespace {

// Indexed by the value minus QXAPI_VIDSTD_1080P50.
const char* const kVidStdNames[] = {
    "QXAPI_VIDSTD_1080P50",    "QXAPI_VIDSTD_1080P59_94", "QXAPI_VIDSTD_1080P60",
    "QXAPI_VIDSTD_1080I50",    "QXAPI_VIDSTD_1080I59_94", "QXAPI_VIDSTD_1080I60",
    "QXAPI_VIDSTD_1080P23_98", "QXAPI_VIDSTD_1080P24",    "QXAPI_VIDSTD_1080P25",
    "QXAPI_VIDSTD_1080P29_97", "QXAPI_VIDSTD_1080P30",    "QXAPI_VIDSTD_720P23_98",
    "QXAPI_VIDSTD_720P24",     "QXAPI_VIDSTD_720P25",     "QXAPI_VIDSTD_720P29_97",
    "QXAPI_VIDSTD_720P30",     "QXAPI_VIDSTD_720P50",     "QXAPI_VIDSTD_720P59_94",
    "QXAPI_VIDSTD_720P60",     "QXAPI_VIDSTD_525I59_94",  "QXAPI_VIDSTD_625I50",
};
static_assert(sizeof(kVidStdNames) / sizeof(kVidStdNames[0]) ==
                  QXAPI_VIDSTD_625I50 - QXAPI_VIDSTD_1080P50 + 1,
              "one name per video standard");

bool HasOneBitOf(QxSdiFormat format, QxSdiFormat mask) {
  const QxSdiFormat bits = format & mask;
  return bits != 0 && (bits & (bits - 1)) == 0;
}

} // namespace

bool QxSdiFormatIsWellFormed(QxSdiFormat format) {
  return HasOneBitOf(format, QXAPI_SDIFMT_CONTENT_MASK) &&
         HasOneBitOf(format, QXAPI_SDIFMT_LINES_MASK) &&
         HasOneBitOf(format, QXAPI_SDIFMT_WIDTH_MASK);
}

const char* GetVidStdName(int32_t vidStd) {
  if (vidStd == QXAPI_VIDSTD_UNKNOWN)
    return "QXAPI_VIDSTD_UNKNOWN";
  if (vidStd < QXAPI_VIDSTD_1080P50 || vidStd > QXAPI_VIDSTD_625I50)
    return "???";
  return kVidStdNames[vidStd - QXAPI_VIDSTD_1080P50];
}
