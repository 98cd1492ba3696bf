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

void UnpackGroup(const uint8_t* src, uint16_t out[kGroupSymbols]) {
  uint32_t w[6];
  for (int i = 0; i < 5; ++i)
    w[i] = qxsdi::LoadLe<uint32_t>(src + 4 * i);
  w[5] = 0;
  for (int k = 0; k < kGroupSymbols; ++k) {
    const int bit = 10 * k;
    const uint64_t pair = w[bit / 32] | uint64_t(w[bit / 32 + 1]) << 32;
    out[k] = uint16_t((pair >> (bit % 32)) & 0x3FF);
  }
}

// Packs sixteen words; returns the bits that lie outside 10 bits.
uint16_t PackGroup(const uint16_t in[kGroupSymbols], uint8_t* dst) {
  uint32_t w[6] = {0, 0, 0, 0, 0, 0};
  uint16_t outside = 0;
  for (int k = 0; k < kGroupSymbols; ++k) {
    outside |= in[k];
    const int bit = 10 * k;
    const uint64_t v = uint64_t(in[k] & 0x3FF) << (bit % 32);
    w[bit / 32] |= uint32_t(v);
    w[bit / 32 + 1] |= uint32_t(v >> 32);
  }
  for (int i = 0; i < 5; ++i)
    qxsdi::StoreLe<uint32_t>(dst + 4 * i, w[i]);
  return outside & 0xFC00;
}

void LoadWords16(const uint8_t* src, uint16_t out[kGroupSymbols], int n) {
  for (int k = 0; k < n; ++k)
    out[k] = qxsdi::LoadLe<uint16_t>(src + 2 * k);
}

void StoreWords16(const uint16_t in[kGroupSymbols], uint8_t* dst, int n) {
  for (int k = 0; k < n; ++k)
    qxsdi::StoreLe<uint16_t>(dst + 2 * k, in[k]);
}

QxSdiFormat As10Bit(QxSdiFormat format) {
  return (format & ~QXAPI_SDIFMT_WIDTH_MASK & ~QXAPI_SDIFMT_HUFFMAN) | QXAPI_SDIFMT_10BIT;
}

} // namespace

QxSdiUtility::QxSdiUtility()
    : Compress(std::make_unique<QxSdiCompress>()), Decompress(std::make_unique<QxSdiDecompress>()) {}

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
  uint16_t words[kGroupSymbols];
  for (int g = 0; g < groups; ++g, in += kGroupBytes, out += 2 * kGroupSymbols) {
    UnpackGroup(in, words);
    StoreWords16(words, out, kGroupSymbols);
  }
  if (const int rest = symbols - groups * kGroupSymbols) {
    // The shorter last group, with its padding, read through a zeroed copy.
    uint8_t tail[kGroupBytes] = {};
    std::memcpy(tail, in, size_t(BytesPerFrame(As10Bit(format)) - groups * kGroupBytes));
    UnpackGroup(tail, words);
    StoreWords16(words, out, rest);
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
  uint16_t words[kGroupSymbols];
  uint16_t outside = 0;
  for (int g = 0; g < groups; ++g, in += 2 * kGroupSymbols, out += kGroupBytes) {
    LoadWords16(in, words, kGroupSymbols);
    outside |= PackGroup(words, out);
  }
  if (const int rest = symbols - groups * kGroupSymbols) {
    // The shorter last group: its symbols, then zero bytes to the frame size.
    uint8_t tail[kGroupBytes];
    std::memset(words, 0, sizeof words);
    LoadWords16(in, words, rest);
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
  const int lineWords = (format & QXAPI_SDIFMT_625_LINES) ? 1728 : 1716;
  const int savPosition = (format & QXAPI_SDIFMT_625_LINES) ? 284 : 272;
  const int lastLine = (LinesPerFrame(format) - 1) * lineWords;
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
