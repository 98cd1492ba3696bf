#include "tool/QxsdiFileHeader.h"

#include <algorithm>

#include "sdi/QxSdiFormat.h"

const std::array<uint8_t, 12> QxsdiFileHeader::kMagic = {'Q', 'u', 'o', 'v', 'i', 'x',
                                                         '.', 'q', 'x', 's', 'd', 'i'};

namespace {

uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void QxsdiFileHeader::DecodeBase(const uint8_t* bytes) {
  std::copy(bytes, bytes + Magic.size(), Magic.begin());
  FormatVersion = bytes[12];
  VidStd = bytes[13];
  DataFormat = static_cast<uint16_t>(bytes[14] | bytes[15] << 8);
}

void QxsdiFileHeader::DecodeVersion1Fields(const uint8_t* bytes) {
  FrameSize = Load32(bytes);
  NumFrames = Load32(bytes + 4);
}

std::array<uint8_t, QxsdiFileHeader::kVersion1Bytes> QxsdiFileHeader::EncodeVersion1() const {
  std::array<uint8_t, kVersion1Bytes> bytes{};
  std::copy(Magic.begin(), Magic.end(), bytes.begin());
  bytes[12] = FormatVersion;
  bytes[13] = VidStd;
  bytes[14] = static_cast<uint8_t>(DataFormat);
  bytes[15] = static_cast<uint8_t>(DataFormat >> 8);
  Store32(&bytes[16], FrameSize);
  Store32(&bytes[20], NumFrames);
  return bytes;
}

int32_t FileVidStdToVidStd(uint8_t code) {
  // Indexed by code - 1. 14 and 15 are 1080p30 then 1080p29.97, the reverse of
  // the 720p pair 6 and 7: recordings in the field carry these codes.
  static const int32_t kVidStds[] = {
      QXAPI_VIDSTD_625I50,     QXAPI_VIDSTD_525I59_94,  QXAPI_VIDSTD_720P23_98,
      QXAPI_VIDSTD_720P24,     QXAPI_VIDSTD_720P25,     QXAPI_VIDSTD_720P29_97,
      QXAPI_VIDSTD_720P30,     QXAPI_VIDSTD_720P50,     QXAPI_VIDSTD_720P59_94,
      QXAPI_VIDSTD_720P60,     QXAPI_VIDSTD_1080P23_98, QXAPI_VIDSTD_1080P24,
      QXAPI_VIDSTD_1080P25,    QXAPI_VIDSTD_1080P30,    QXAPI_VIDSTD_1080P29_97,
      QXAPI_VIDSTD_1080I50,    QXAPI_VIDSTD_1080I59_94, QXAPI_VIDSTD_1080I60,
      QXAPI_VIDSTD_1080P50,    QXAPI_VIDSTD_1080P59_94, QXAPI_VIDSTD_1080P60,
  };
  if (code < 1 || code > sizeof kVidStds / sizeof kVidStds[0]) return QXAPI_VIDSTD_UNKNOWN;
  return kVidStds[code - 1];
}
