#include "sdi/QxSdiDecompress.h"

#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sdi/QxSdiCompress.h"
#include "sdi/QxSdiSymbolPtr.h"
#include "sdi/QxSdiUtility.h"
#include "testing/SdiTestFormats.h"

namespace {

using namespace qxtest::sdifmt;

const QxSdiDecompress& Decoder() {
  static const auto decoder = std::make_unique<QxSdiDecompress>();
  return *decoder;
}

const QxSdiCompress& Encoder() {
  static const auto encoder = std::make_unique<QxSdiCompress>();
  return *encoder;
}

// Writes a stream by hand: the start marker, then codes of given
// differences or raw bits; whatever is not written reads as 00 codes
// (difference 0) up to the buffer's end.
struct StreamBuilder {
  std::vector<uint32_t> words;
  size_t bit = 0;

  explicit StreamBuilder(size_t bytes) : words(bytes / 4, 0) { Bits(0x3FFFF, 18); }
  void Bits(uint32_t value, int length) { // first bit in bit 0
    for (int i = 0; i < length; ++i, ++bit)
      words[bit / 32] |= ((value >> i) & 1u) << (bit % 32);
  }
  void Difference(int d) { Bits(Encoder().Code0[d].Code, unsigned(Encoder().Code0[d].Length)); }
  int Bytes() const { return int(words.size() * 4); }
};

// Decodes with the decoder of the width in dstFormat; returns the success.
bool Decode(const uint32_t* src, int* srcBytes, QxSdiFormat srcFormat, std::vector<uint8_t>& dst,
            int* dstBytes, QxSdiFormat dstFormat) {
  dst.assign(size_t(QxSdiUtility::BytesPerFrame(dstFormat)), 0xA5);
  if (dstFormat & k16)
    return Decoder().Decompress16(src, srcBytes, srcFormat, reinterpret_cast<uint16_t*>(dst.data()),
                                  dstBytes, dstFormat);
  if (dstFormat & k8)
    return Decoder().Decompress8(src, srcBytes, srcFormat, dst.data(), dstBytes, dstFormat);
  return Decoder().Decompress10(src, srcBytes, srcFormat, dst.data(), dstBytes, dstFormat);
}

TEST(QxSdiDecompress, TablesDecodeEveryCodeOfTheEncoder) {
  for (int d = -1023; d <= 1023; ++d) {
    const QxSdiCode& c = Encoder().Code0[d];
    // Any bits may follow the code; try all-ones after it.
    const uint32_t bits = c.Code | (0xFFFFFFFFu << c.Length);
    const QxSdiDecodeEntry& e = Decoder().PrimaryTable[bits & 0xFF];
    if (c.Length <= 8) {
      EXPECT_EQ(e.Value, d);
      EXPECT_EQ(e.Length, c.Length) << d;
      continue;
    }
    const QxSdiDecodeEntry& f = Decoder().SecondaryTable[e.Selector * 4096 + ((bits >> 4) & 0xFFF)];
    EXPECT_EQ(e.Value + f.Value, d);
    EXPECT_EQ(f.Length, c.Length) << d;
  }
  int longEntries = 0;
  for (const QxSdiDecodeEntry& e : Decoder().PrimaryTable)
    longEntries += e.Length > 8;
  EXPECT_EQ(longEntries, 22);
}

// Decodes differences one code at a time, straight from the two tables as
// their description says: the reference for the decoder's fast paths.
std::vector<int> ReferenceDifferences(const std::vector<uint32_t>& words, size_t count) {
  auto bitsAt = [&](size_t bit, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit)
      v |= (bit / 32 < words.size() ? (words[bit / 32] >> (bit % 32)) & 1u : 0u) << i;
    return v;
  };
  std::vector<int> out;
  for (size_t bit = 18; out.size() < count;) {
    const QxSdiDecodeEntry& e = Decoder().PrimaryTable[bitsAt(bit, 8)];
    if (e.Length <= 8) {
      out.push_back(e.Value);
      bit += e.Length;
      continue;
    }
    const QxSdiDecodeEntry& f = Decoder().SecondaryTable[e.Selector * 4096 + bitsAt(bit + 4, 12)];
    out.push_back(e.Value + f.Value);
    bit += f.Length;
  }
  return out;
}

TEST(QxSdiDecompress, RandomBitsDecodeAsTheirCodesOneByOne) {
  // Every bit string decodes. Runs of codes of every length, among them
  // offsets after 1111 that no encoder writes, reach every path of the
  // decoder: several codes per lookup, long codes, a line's last codes.
  const QxSdiFormat format = k625 | kActive | k16;
  std::mt19937 random(7);
  StreamBuilder stream(2200000);
  for (size_t i = 1; i < stream.words.size(); ++i) {
    // Stretches of mostly-zero bits give short codes, others long ones.
    const uint32_t r = uint32_t(random());
    stream.words[i] = (i / 64) % 3 == 0 ? r & uint32_t(random()) & uint32_t(random()) : r;
  }
  std::vector<uint8_t> frame;
  int srcBytes = stream.Bytes(), dstBytes = 0;
  ASSERT_TRUE(Decode(stream.words.data(), &srcBytes, format | kHuff, frame, &dstBytes, format));
  const std::vector<int> diffs = ReferenceDifferences(stream.words, 576 * 1440);
  const uint16_t* samples = reinterpret_cast<const uint16_t*>(frame.data());
  for (int line = 0; line < 576; ++line) {
    int pred[3] = {512, 64, 512}; // Cb, Y, Cr
    for (int g = 0; g < 360; ++g) {
      const int* d = &diffs[size_t(line * 1440 + 4 * g)];
      const uint16_t* s = samples + line * 1444 + 4 + 4 * g;
      const int cb = pred[0] + d[0], y0 = pred[1] + d[1], cr = pred[2] + d[2], y1 = y0 + d[3];
      ASSERT_EQ(s[0], uint16_t(cb)) << "line " << line << " group " << g;
      ASSERT_EQ(s[1], uint16_t(y0)) << "line " << line << " group " << g;
      ASSERT_EQ(s[2], uint16_t(cr)) << "line " << line << " group " << g;
      ASSERT_EQ(s[3], uint16_t(y1)) << "line " << line << " group " << g;
      pred[0] = cb, pred[1] = y1, pred[2] = cr;
    }
  }
}

TEST(QxSdiDecompress, TimingCodesOfTheNamedLines) {
  struct Case {
    QxSdiFormat lines;
    int line;
    int eav, sav;
  } cases[] = {{k625, 0, 0xB6, 0xAB},   {k625, 22, 0x9D, 0x80},  {k625, 312, 0xF1, 0xEC},
               {k625, 335, 0xDA, 0xC7}, {k525, 0, 0xB6, 0xAB},   {k525, 16, 0x9D, 0x80},
               {k525, 262, 0xF1, 0xEC}, {k525, 279, 0xDA, 0xC7}, {k525, 522, 0xF1, 0xEC},
               {k525, 523, 0xF1, 0xEC}, {k525, 524, 0xF1, 0xEC}};
  for (QxSdiFormat width : {k8, k10, k16}) {
    for (QxSdiFormat lines : {k525, k625}) {
      const QxSdiFormat format = lines | kFull | width;
      StreamBuilder stream(400000); // all differences 0
      std::vector<uint8_t> frame;
      int srcBytes = stream.Bytes(), dstBytes = 0;
      ASSERT_TRUE(Decode(stream.words.data(), &srcBytes, format | kHuff, frame, &dstBytes, format));
      const int symbols = QxSdiUtility::SymbolsPerFrame(format);
      const QxSdiSymbolPtr cursor(frame.data(), symbols, width == k8 ? 8 : width == k10 ? 10 : 16);
      const int scale = width == k8 ? 1 : 4;
      const int lineWords = lines == k625 ? 1728 : 1716, sav = lines == k625 ? 284 : 272;
      for (const Case& c : cases) {
        if (c.lines != lines)
          continue;
        const int at = c.line * lineWords;
        EXPECT_EQ(cursor[at], width == k8 ? 0xFF : 0x3FF);
        EXPECT_EQ(cursor[at + 3], c.eav * scale) << "line " << c.line << " width " << width;
        EXPECT_EQ(cursor[at + sav + 3], c.sav * scale) << "line " << c.line << " width " << width;
        EXPECT_EQ(cursor[at + 4], width == k8 ? 128 : 512); // black blanking
        EXPECT_EQ(cursor[at + 5], width == k8 ? 16 : 64);
      }
    }
  }
}

TEST(QxSdiDecompress, TenBitFramesEndWithTheirZeroPadding) {
  struct Case {
    QxSdiFormat format;
    int bytes;
    int padding;
  } cases[] = {{k525 | kFull, 1126128, 3},
               {k525 | kActive, 879036, 1},
               {k625 | kFull, 1350000, 0},
               {k625 | kActive, 1039680, 0}};
  for (const Case& c : cases) {
    StreamBuilder stream(300000);
    std::vector<uint8_t> frame;
    int srcBytes = stream.Bytes(), dstBytes = 0;
    ASSERT_TRUE(Decode(stream.words.data(), &srcBytes, c.format | k10 | kHuff, frame, &dstBytes,
                       c.format | k10));
    EXPECT_EQ(dstBytes, c.bytes);
    for (int i = 0; i < c.padding; ++i)
      EXPECT_EQ(frame[size_t(c.bytes - 1 - i)], 0) << c.format;
    // The last symbol before the padding is a black Y (64).
    const QxSdiSymbolPtr cursor(frame.data(), QxSdiUtility::SymbolsPerFrame(c.format), 10);
    EXPECT_EQ(cursor[QxSdiUtility::SymbolsPerFrame(c.format) - 1], 64);
  }
}

TEST(QxSdiDecompress, OutOfRangeValuesAreCutToTheOutputWidth) {
  // First group of an active-only stream: Cb +1023 (1535 on the 10-bit
  // scale), Y0 0, Cr -1023 (-511), Y1 +1161 (offset 255 after 1111: 1225).
  StreamBuilder stream(300000);
  stream.Difference(1023);
  stream.Difference(0);
  stream.Difference(-1023);
  stream.Bits(0xFFF7, 16); // 1110 1111 1111 1111: selector 15, offset 255
  const QxSdiFormat active = k625 | kActive;
  std::vector<uint8_t> frame;
  int srcBytes = stream.Bytes(), dstBytes = 0;

  ASSERT_TRUE(Decode(stream.words.data(), &srcBytes, active | k10 | kHuff, frame, &dstBytes,
                     active | k10));
  const QxSdiSymbolPtr packed(frame.data(), 831744, 10);
  EXPECT_EQ(packed[4], 1535 & 0x3FF);
  EXPECT_EQ(packed[5], 64); // untouched by Cb's high bits
  EXPECT_EQ(packed[6], (512 - 1023) & 0x3FF);
  EXPECT_EQ(packed[7], (64 + 1161) & 0x3FF);
  EXPECT_EQ(packed[8], 1535 & 0x3FF); // the predictor keeps the whole value

  srcBytes = stream.Bytes();
  ASSERT_TRUE(Decode(stream.words.data(), &srcBytes, active | k16 | kHuff, frame, &dstBytes,
                     active | k16));
  const QxSdiSymbolPtr wide(frame.data(), 831744, 16);
  EXPECT_EQ(wide[4], 1535);
  EXPECT_EQ(wide[6], uint16_t(512 - 1023));
  EXPECT_EQ(wide[7], 1225);

  srcBytes = stream.Bytes();
  ASSERT_TRUE(Decode(stream.words.data(), &srcBytes, active | k8 | kHuff, frame, &dstBytes,
                     active | k8));
  EXPECT_EQ(frame[4], uint8_t(128 + 1023));
  EXPECT_EQ(frame[5], 16);
}

TEST(QxSdiDecompress, ConsumedLengthCountsTheWordsThatHoldTheCodes) {
  // The all-zero 525-line active stream is 18 + 2 x 701280 = 1402578 bits,
  // 43831 words; each 16-bit code in place of a 2-bit one adds 14 bits.
  struct Case {
    int longCodes;
    int bytes;
  } cases[] = {{0, 175324}, {1, 175324}, {2, 175328}};
  for (const Case& c : cases) {
    StreamBuilder stream(200000); // much more source than stream
    for (int i = 0; i < c.longCodes; ++i)
      stream.Difference(i % 2 ? -1023 : 1023);
    std::vector<uint8_t> frame;
    int srcBytes = stream.Bytes(), dstBytes = 0;
    ASSERT_TRUE(Decode(stream.words.data(), &srcBytes, k525 | kActive | k16 | kHuff, frame,
                       &dstBytes, k525 | kActive | k16));
    EXPECT_EQ(srcBytes, c.bytes) << c.longCodes;
    EXPECT_EQ(dstBytes, 1406456);
  }
}

TEST(QxSdiDecompress, RefusesEmptySourcesAndMissingStartMarkers) {
  StreamBuilder stream(300000);
  std::vector<uint8_t> frame;
  int dstBytes = 77;
  for (int available : {0, -4}) {
    int srcBytes = available;
    EXPECT_FALSE(Decode(stream.words.data(), &srcBytes, k625 | kFull | k16 | kHuff, frame,
                        &dstBytes, k625 | kFull | k16));
    EXPECT_EQ(srcBytes, available);
    EXPECT_EQ(dstBytes, 77);
  }
  for (uint32_t first : {0x3FFFEu, 0x1FFFFu, 0x0u, 0xFFFDFFFFu}) {
    stream.words[0] = first;
    int srcBytes = stream.Bytes();
    EXPECT_FALSE(Decode(stream.words.data(), &srcBytes, k625 | kFull | k16 | kHuff, frame,
                        &dstBytes, k625 | kFull | k16))
        << std::hex << first;
    EXPECT_EQ(srcBytes, stream.Bytes());
    EXPECT_EQ(dstBytes, 77);
  }
}

} // namespace
