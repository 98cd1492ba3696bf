#ifndef QX_TESTING_SDITESTFORMATS_H
#define QX_TESTING_SDITESTFORMATS_H

#include "sdi/QxSdiFormat.h"

// Short names for the format bits, so that tests can spell out a format word
// as k625 | kFull | k10 and keep their case tables readable.
namespace qxtest::sdifmt {

constexpr QxSdiFormat k625 = QXAPI_SDIFMT_625_LINES;
constexpr QxSdiFormat k525 = QXAPI_SDIFMT_525_LINES;
constexpr QxSdiFormat kFull = QXAPI_SDIFMT_FULL_FRAME;
constexpr QxSdiFormat kActive = QXAPI_SDIFMT_ACTIVE_VIDEO;
constexpr QxSdiFormat kHuff = QXAPI_SDIFMT_HUFFMAN;
constexpr QxSdiFormat k8 = QXAPI_SDIFMT_8BIT;
constexpr QxSdiFormat k10 = QXAPI_SDIFMT_10BIT;
constexpr QxSdiFormat k16 = QXAPI_SDIFMT_16BIT;

} // namespace qxtest::sdifmt

#endif
