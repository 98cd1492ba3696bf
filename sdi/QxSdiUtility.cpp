#include "sdi/QxSdiUtility.h"

#include <cstring>

#include "sdi/QxSdiBytes.h"
#include "sdi/QxSdiCompress.h"
#include "sdi/QxSdiDecompress.h"
#include "sdi/QxSdiRaster.h"

namespace {

// Sixteen 10-bit symbols fill exactly twenty bytes (five 32-bit words).
constexpr int kGroupSymbols = 16;
constexpr int kGroupBytes = 20;

// The twenty bytes of a group are read and written as three little-endian
// words (bits 0-63, 64-127 and 128-159) and taken apart as four 40-bit
// quads of four symbols each. Symbol k lies at bits 10k to 10k+9.

// Four 10-bit fields to four 16-bit words, and back.
uint64_t SpreadQuad(uint64_t q) {
  return (q & 0x3FF) | (q << 6 & 0x3FF0000) | (q << 12 & 0x3FF00000000) |
         (q << 18 & 0x3FF000000000000);
}
uint64_t GatherQuad(uint64_t w) {
  return (w & 0x3FF) | (w >> 6 & 0xFFC00) | (w >> 12 & 0x3FF00000) | (w >> 18 & 0xFFC0000000);
}

void UnpackGroup(const uint8_t* src, uint8_t* dst) {
  const uint64_t lo = qxsdi::LoadLe<uint64_t>(src);
  const uint64_t mid = qxsdi::LoadLe<uint64_t>(src + 8);
  const uint64_t hi = qxsdi::LoadLe<uint32_t>(src + 16);
  qxsdi::StoreLe<uint64_t>(dst, SpreadQuad(lo));
  qxsdi::StoreLe<uint64_t>(dst + 8, SpreadQuad(lo >> 40 | mid << 24));
  qxsdi::StoreLe<uint64_t>(dst + 16, SpreadQuad(mid >> 16));
  qxsdi::StoreLe<uint64_t>(dst + 24, SpreadQuad(mid >> 56 | hi << 8));
}

// Packs sixteen words (only the low 10 bits of each); returns the bits that
// lie outside 10 bits.
uint64_t PackGroup(const uint8_t* src, uint8_t* dst) {
  uint64_t w[4], outside = 0;
  for (int k = 0; k < 4; ++k) {
    w[k] = qxsdi::LoadLe<uint64_t>(src + 8 * k);
    outside |= w[k];
  }
  const uint64_t q0 = GatherQuad(w[0]), q1 = GatherQuad(w[1]);
  const uint64_t q2 = GatherQuad(w[2]), q3 = GatherQuad(w[3]);
  qxsdi::StoreLe<uint64_t>(dst, q0 | q1 << 40);
  qxsdi::StoreLe<uint64_t>(dst + 8, q1 >> 24 | q2 << 16 | q3 << 56);
  qxsdi::StoreLe<uint32_t>(dst + 16, uint32_t(q3 >> 8));
  return outside & 0xFC00FC00FC00FC00ull;
}

// A timing code as it lies in a frame of each width, read as one value, and
// the value the decoder writes for an XYZ word (10-bit scale): 8-bit
// FF 00 00 XYZ; 16-bit 3FF 000 000 XYZ as four words; 10-bit packed the same
// four words as one 40-bit field (a code always starts a group of four, at a
// whole byte).
struct Trs8 {
  static uint64_t At(const uint8_t* frame, int word) {
    return qxsdi::LoadLe<uint32_t>(frame + word);
  }
  static uint64_t Expected(uint32_t xyz10) { return 0xFF | uint64_t(xyz10 >> 2) << 24; }
};
struct Trs10 {
  // Eight bytes are read for five: every code is followed by samples.
  static uint64_t At(const uint8_t* frame, int word) {
    return qxsdi::LoadLe<uint64_t>(frame + word / 4 * 5) & 0xFFFFFFFFFFull;
  }
  static uint64_t Expected(uint32_t xyz10) { return 0x3FF | uint64_t(xyz10) << 30; }
};
struct Trs16 {
  static uint64_t At(const uint8_t* frame, int word) {
    return qxsdi::LoadLe<uint64_t>(frame + 2 * word);
  }
  static uint64_t Expected(uint32_t xyz10) { return 0x3FF | uint64_t(xyz10) << 48; }
};

// Whether every timing code of the frame is the decoder's. The differences
// are gathered without a branch: the check runs on every frame compressed.
template <class Trs>
bool TimingCodesMatch(const uint8_t* frame, const QxSdiRaster& raster, bool active) {
  uint64_t differ = 0;
  int start = 0; // the line's first word in the frame
  for (int j = 0; j < raster.Lines; ++j) {
    if (active) {
      if (raster.IsVBlank(j))
        continue;
      differ |= Trs::At(frame, start) ^ Trs::Expected(raster.Xyz10(j, false));
      start += QxSdiRaster::kActiveLineWords;
    } else {
      differ |= Trs::At(frame, start) ^ Trs::Expected(raster.Xyz10(j, true));
      differ |= Trs::At(frame, start + raster.SavPosition()) ^
                Trs::Expected(raster.Xyz10(j, false));
      start += raster.WordsPerLine();
    }
  }
  return differ == 0;
}

// The arguments of the checks of an uncompressed frame (CheckTimingCodes,
// CheckPadding), tested before any byte is read: QXAPI_E_INVALID_BUF for a
// null frame, QXAPI_E_INVALID_FORMAT for a compressed word or one that is not
// well formed, QXAPI_E_INVALID_SIZE for fewer bytes than the frame, else
// QXAPI_OK.
QxStatus CheckUncompressedFrame(const uint8_t* frame, int bytes, QxSdiFormat format) {
  if (!frame)
    return QXAPI_E_INVALID_BUF;
  if (!QxSdiFormatIsWellFormed(format) || (format & QXAPI_SDIFMT_HUFFMAN))
    return QXAPI_E_INVALID_FORMAT;
  if (bytes < QxSdiUtility::BytesPerFrame(format))
    return QXAPI_E_INVALID_SIZE;
  return QXAPI_OK;
}

QxSdiFormat As10Bit(QxSdiFormat format) {
  return (format & ~QXAPI_SDIFMT_WIDTH_MASK & ~QXAPI_SDIFMT_HUFFMAN) | QXAPI_SDIFMT_10BIT;
}

} // namespace

QxSdiUtility::QxSdiUtility()
    : Compress(std::make_unique<QxSdiCompress>()),
      Decompress(std::make_unique<QxSdiDecompress>()) {}

QxSdiUtility::~QxSdiUtility() = default;

int QxSdiUtility::LinesPerFrame(QxSdiFormat format) {
  if (format & QXAPI_SDIFMT_525_LINES)
    return 525;
  if (format & QXAPI_SDIFMT_625_LINES)
    return 625;
  return -1;
}

int QxSdiUtility::SymbolsPerFrame(QxSdiFormat format) {
  const bool active = (format & QXAPI_SDIFMT_ACTIVE_VIDEO) != 0;
  const QxSdiRaster* raster = (format & QXAPI_SDIFMT_625_LINES)   ? &QxSdiRaster::k625
                              : (format & QXAPI_SDIFMT_525_LINES) ? &QxSdiRaster::k525
                                                                  : nullptr;
  if (!raster)
    return -1;
  return active ? raster->ActiveLines * QxSdiRaster::kActiveLineWords
                : raster->Lines * raster->WordsPerLine();
}

int QxSdiUtility::BytesPerFrame(QxSdiFormat format) {
  const int symbols = SymbolsPerFrame(format);
  if (format & QXAPI_SDIFMT_8BIT)
    return symbols;
  if (format & QXAPI_SDIFMT_16BIT)
    return 2 * symbols;
  int bytes = symbols * 10 / 8;
  if (format & QXAPI_SDIFMT_525_LINES)
    bytes += (format & QXAPI_SDIFMT_ACTIVE_VIDEO) ? 1 : 3; // padding to whole 32-bit words
  return bytes;
}

QxStatus QxSdiUtility::Unpack10To16(const void* src, int* /*srcBytes*/, QxSdiFormat format,
                                    void* dst, int* dstBytes) {
  const int symbols = SymbolsPerFrame(format);
  const int groups = symbols / kGroupSymbols;
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint8_t* out = static_cast<uint8_t*>(dst);
  for (int g = 0; g < groups; ++g, in += kGroupBytes, out += 2 * kGroupSymbols)
    UnpackGroup(in, out);
  if (const int rest = symbols - groups * kGroupSymbols) {
    // The shorter last group, with its padding, through zeroed copies.
    uint8_t tail[kGroupBytes] = {};
    uint8_t words[2 * kGroupSymbols];
    std::memcpy(tail, in, size_t(BytesPerFrame(As10Bit(format)) - groups * kGroupBytes));
    UnpackGroup(tail, words);
    std::memcpy(out, words, size_t(2 * rest));
  }
  *dstBytes = 2 * symbols;
  return QXAPI_OK;
}

QxStatus QxSdiUtility::Pack16To10(const void* src, int* /*srcBytes*/, QxSdiFormat format,
                                  void* dst, int* dstBytes) {
  const int symbols = SymbolsPerFrame(format);
  const int groups = symbols / kGroupSymbols;
  const int frameBytes = BytesPerFrame(As10Bit(format));
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint8_t* out = static_cast<uint8_t*>(dst);
  uint64_t outside = 0;
  for (int g = 0; g < groups; ++g, in += 2 * kGroupSymbols, out += kGroupBytes)
    outside |= PackGroup(in, out);
  if (const int rest = symbols - groups * kGroupSymbols) {
    // The shorter last group: its symbols, then zero bytes to the frame size.
    uint8_t words[2 * kGroupSymbols] = {};
    uint8_t tail[kGroupBytes];
    std::memcpy(words, in, size_t(2 * rest));
    outside |= PackGroup(words, tail);
    std::memcpy(out, tail, size_t(frameBytes - groups * kGroupBytes));
  }
  if (outside)
    return QXAPI_E_INVALID_SRC; // a 16-bit word with bits above the 10-bit value
  *dstBytes = frameBytes;
  return QXAPI_OK;
}

bool QxSdiUtility::CheckTrs(QxSdiSymbolPtr cursor, QxSdiFormat format, int* xyz) {
  // One test per width bit, in this order; a word with several width bits
  // must pass each.
  if ((format & QXAPI_SDIFMT_8BIT) && (cursor[0] != 0xFF || cursor[1] != 0 || cursor[2] != 0))
    return false;
  if ((format & (QXAPI_SDIFMT_10BIT | QXAPI_SDIFMT_16BIT)) &&
      (cursor[0] != 0x3FF || cursor[1] != 0 || cursor[2] != 0))
    return false;
  *xyz = (format & QXAPI_SDIFMT_8BIT) ? cursor[3] << 2 : cursor[3];
  return true;
}

bool QxSdiUtility::CheckEav(QxSdiSymbolPtr cursor, QxSdiFormat format, int field) {
  int xyz = 0;
  return CheckTrs(cursor, format, &xyz) && (xyz & 0x140) == (field == 2 ? 0x140 : 0x040);
}

bool QxSdiUtility::CheckSav(QxSdiSymbolPtr cursor, QxSdiFormat format, int field) {
  int xyz = 0;
  return CheckTrs(cursor, format, &xyz) && (xyz & 0x1C0) == (field == 2 ? 0x180 : 0x080);
}

QxStatus QxSdiUtility::CheckFrame(const uint8_t* frame, int bytes, QxSdiFormat format) {
  if (!frame)
    return QXAPI_E_INVALID_BUF;
  if (bytes < BytesPerFrame(format))
    return QXAPI_E_INVALID_SIZE;
  const int width = (format & QXAPI_SDIFMT_16BIT) ? 16 : (format & QXAPI_SDIFMT_10BIT) ? 10 : 8;
  QxSdiSymbolPtr cursor(frame, SymbolsPerFrame(format), width);
  if (format & QXAPI_SDIFMT_ACTIVE_VIDEO) {
    int xyz = 0;
    return CheckTrs(cursor, format, &xyz) ? QXAPI_OK : QXAPI_E_INVALID_FRAME;
  }
  const QxSdiRaster& raster = QxSdiRaster::Of(format);
  const int savPosition = raster.SavPosition();
  const int lastLine = (LinesPerFrame(format) - 1) * raster.WordsPerLine();
  auto eavAt = [&](int position, int field) {
    QxSdiSymbolPtr c = cursor;
    return c.Seek(position) && CheckEav(c, format, field);
  };
  auto savAt = [&](int position, int field) {
    QxSdiSymbolPtr c = cursor;
    return c.Seek(position) && CheckSav(c, format, field);
  };
  const bool ok = eavAt(0, 1) && savAt(savPosition, 1) && eavAt(lastLine, 2) &&
                  savAt(lastLine + savPosition, 2);
  return ok ? QXAPI_OK : QXAPI_E_INVALID_FRAME;
}

QxStatus QxSdiUtility::CheckTimingCodes(const uint8_t* frame, int bytes, QxSdiFormat format) {
  if (const QxStatus status = CheckUncompressedFrame(frame, bytes, format); status != QXAPI_OK)
    return status;
  const QxSdiRaster& raster = QxSdiRaster::Of(format);
  const bool active = (format & QXAPI_SDIFMT_ACTIVE_VIDEO) != 0;
  bool match;
  if (format & QXAPI_SDIFMT_8BIT)
    match = TimingCodesMatch<Trs8>(frame, raster, active);
  else if (format & QXAPI_SDIFMT_10BIT)
    match = TimingCodesMatch<Trs10>(frame, raster, active);
  else
    match = TimingCodesMatch<Trs16>(frame, raster, active);
  return match ? QXAPI_OK : QXAPI_E_INVALID_FRAME;
}

QxStatus QxSdiUtility::CheckPadding(const uint8_t* frame, int bytes, QxSdiFormat format) {
  if (const QxStatus status = CheckUncompressedFrame(frame, bytes, format); status != QXAPI_OK)
    return status;
  if (!(format & QXAPI_SDIFMT_10BIT))
    return QXAPI_OK;
  // Every raster's symbols fill whole bytes, so the padding is whole bytes.
  const int symbolBytes = SymbolsPerFrame(format) * 10 / 8;
  const int frameBytes = BytesPerFrame(format);
  for (int i = symbolBytes; i < frameBytes; ++i) {
    if (frame[i] != 0)
      return QXAPI_E_INVALID_FRAME;
  }
  return QXAPI_OK;
}
