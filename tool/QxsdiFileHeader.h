#ifndef QX_TOOL_QXSDIFILEHEADER_H
#define QX_TOOL_QXSDIFILEHEADER_H

#include <array>
#include <cstddef>
#include <cstdint>

// DataFormat flags of a .qxsdi file. Bits not named here belong to the
// recording and are carried unchanged through a conversion.
constexpr uint16_t QXSDI_FMT_CONTENT_MASK = 0x000F;
constexpr uint16_t QXSDI_FMT_FULL_FRAME = 1;  // the only content value accepted
constexpr uint16_t QXSDI_FMT_10BIT = 0x0080;
constexpr uint16_t QXSDI_FMT_16BIT = 0x0100;  // only looked at when 0x80 is clear
constexpr uint16_t QXSDI_FMT_HUFFMAN = 0x0200;

// The header at the start of every .qxsdi recording, little-endian, packed.
// Version 0 ends after DataFormat (16 bytes); version 1 adds FrameSize and
// NumFrames (24 bytes). The frames follow it directly.
struct QxsdiFileHeader {
  static constexpr std::size_t kBaseBytes = 16;
  static constexpr std::size_t kVersion1Bytes = 24;
  static constexpr uint32_t kUnknown = 0xFFFFFFFF;  // FrameSize/NumFrames not given

  std::array<uint8_t, 12> Magic{};
  uint8_t FormatVersion = 1;
  uint8_t VidStd = 0;
  uint16_t DataFormat = 0;
  uint32_t FrameSize = kUnknown;
  uint32_t NumFrames = kUnknown;

  static const std::array<uint8_t, 12> kMagic;  // "Quovix.qxsdi"

  // Takes the fields of the first 16 bytes.
  void DecodeBase(const uint8_t* bytes);
  // Takes FrameSize and NumFrames from the 8 bytes that follow in version 1.
  void DecodeVersion1Fields(const uint8_t* bytes);
  // The 24 bytes of a version-1 header (whatever FormatVersion says).
  std::array<uint8_t, kVersion1Bytes> EncodeVersion1() const;
};

// The file's video-standard code as a video standard of the device library
// (QXAPI_VIDSTD_*); QXAPI_VIDSTD_UNKNOWN for codes outside 1 to 21.
int32_t FileVidStdToVidStd(uint8_t code);

#endif
