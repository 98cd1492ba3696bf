#ifndef QX_SDI_QXSDIFORMAT_H
#define QX_SDI_QXSDIFORMAT_H

#include <cstdint>

// The data-format word of one SDI frame buffer. A valid word has exactly one
// content bit (full frame or active video), exactly one line bit and exactly
// one width bit; the compressed bit may be added, and a compressed word keeps
// the width and content bits of the samples that were compressed.
typedef uint32_t QxSdiFormat;

// Content: every line with blanking and timing codes, or only the active lines,
// each from its SAV code on.
constexpr QxSdiFormat QXAPI_SDIFMT_FULL_FRAME = 0x01;
constexpr QxSdiFormat QXAPI_SDIFMT_ACTIVE_VIDEO = 0x02;
// The buffer holds one compressed frame stream.
constexpr QxSdiFormat QXAPI_SDIFMT_HUFFMAN = 0x04;
// Line count.
constexpr QxSdiFormat QXAPI_SDIFMT_625_LINES = 0x08;
constexpr QxSdiFormat QXAPI_SDIFMT_525_LINES = 0x10;
// Sample width: one byte per sample; 10-bit samples packed four in five bytes;
// 10-bit samples in little-endian 16-bit words.
constexpr QxSdiFormat QXAPI_SDIFMT_8BIT = 0x20;
constexpr QxSdiFormat QXAPI_SDIFMT_10BIT = 0x40;
constexpr QxSdiFormat QXAPI_SDIFMT_16BIT = 0x80;

constexpr QxSdiFormat QXAPI_SDIFMT_CONTENT_MASK = QXAPI_SDIFMT_FULL_FRAME | QXAPI_SDIFMT_ACTIVE_VIDEO;
constexpr QxSdiFormat QXAPI_SDIFMT_LINES_MASK = QXAPI_SDIFMT_625_LINES | QXAPI_SDIFMT_525_LINES;
constexpr QxSdiFormat QXAPI_SDIFMT_WIDTH_MASK = QXAPI_SDIFMT_8BIT | QXAPI_SDIFMT_10BIT | QXAPI_SDIFMT_16BIT;

// Whether the word describes one frame layout: exactly one content bit, one
// line bit and one width bit (the compressed bit may be added). The geometry
// gives words that are not an answer too, decided by the order of its tests;
// code that must not guess refuses them with this.
bool QxSdiFormatIsWellFormed(QxSdiFormat format);

// Video standards of the device library. Only QXAPI_VIDSTD_525I59_94 and
// QXAPI_VIDSTD_625I50 have a frame geometry in the codec; the others are named.
constexpr int32_t QXAPI_VIDSTD_UNKNOWN = -1;
constexpr int32_t QXAPI_VIDSTD_1080P50 = 34;
constexpr int32_t QXAPI_VIDSTD_1080P59_94 = 35;
constexpr int32_t QXAPI_VIDSTD_1080P60 = 36;
constexpr int32_t QXAPI_VIDSTD_1080I50 = 37;
constexpr int32_t QXAPI_VIDSTD_1080I59_94 = 38;
constexpr int32_t QXAPI_VIDSTD_1080I60 = 39;
constexpr int32_t QXAPI_VIDSTD_1080P23_98 = 40;
constexpr int32_t QXAPI_VIDSTD_1080P24 = 41;
constexpr int32_t QXAPI_VIDSTD_1080P25 = 42;
constexpr int32_t QXAPI_VIDSTD_1080P29_97 = 43;
constexpr int32_t QXAPI_VIDSTD_1080P30 = 44;
constexpr int32_t QXAPI_VIDSTD_720P23_98 = 45;
constexpr int32_t QXAPI_VIDSTD_720P24 = 46;
constexpr int32_t QXAPI_VIDSTD_720P25 = 47;
constexpr int32_t QXAPI_VIDSTD_720P29_97 = 48;
constexpr int32_t QXAPI_VIDSTD_720P30 = 49;
constexpr int32_t QXAPI_VIDSTD_720P50 = 50;
constexpr int32_t QXAPI_VIDSTD_720P59_94 = 51;
constexpr int32_t QXAPI_VIDSTD_720P60 = 52;
constexpr int32_t QXAPI_VIDSTD_525I59_94 = 53;
constexpr int32_t QXAPI_VIDSTD_625I50 = 54;

// The constant's name as text ("QXAPI_VIDSTD_625I50"); "QXAPI_VIDSTD_UNKNOWN"
// for -1 and "???" for any value that is not a video standard. The string is
// static: the caller does not free it.
const char* GetVidStdName(int32_t vidStd);

#endif
