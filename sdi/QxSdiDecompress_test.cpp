#include "sdi/QxSdiDecompress.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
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

TEST(QxSdiDecompress, RandomStreamsDecodeIntoTheirSamples) {
  // Samples that walk through the whole range in steps of every size give
  // codes of every length in every arrangement, and reach every path of the
  // decoder: several codes per lookup, long codes, a line's last codes.
  const QxSdiFormat format = k625 | kActive | k16;
  std::mt19937 random(7);
  StreamBuilder stream(2200000);
  std::vector<uint16_t> expected;
  for (int line = 0; line < 576; ++line) {
    // The SAV of an active line, field 1 (0x200) or field 2 (0x31C).
    expected.insert(expected.end(), {0x3FF, 0, 0, uint16_t(line < 288 ? 0x200 : 0x31C)});
    int pred[3] = {512, 64, 512}; // Cb, Y, Cr
    for (int g = 0; g < 360; ++g) {
      // Stretches of small steps, of middle ones and of jumps anywhere.
      const int stretch = (line * 360 + g) / 40 % 3;
      const int step = stretch == 0 ? 4 : stretch == 1 ? 25 : 1023;
      auto next = [&](int from) {
        return std::clamp(from + int(random() % unsigned(2 * step + 1)) - step, 0, 1023);
      };
      const int cb = next(pred[0]), y0 = next(pred[1]), cr = next(pred[2]), y1 = next(y0);
      for (int d : {cb - pred[0], y0 - pred[1], cr - pred[2], y1 - y0})
        stream.Difference(d);
      expected.insert(expected.end(), {uint16_t(cb), uint16_t(y0), uint16_t(cr), uint16_t(y1)});
      pred[0] = cb, pred[1] = y1, pred[2] = cr;
    }
  }
  std::vector<uint8_t> frame;
  int srcBytes = stream.Bytes(), dstBytes = 0;
  ASSERT_TRUE(Decode(stream.words.data(), &srcBytes, format | kHuff, frame, &dstBytes, format));
  EXPECT_EQ(srcBytes, int((stream.bit + 31) / 32 * 4));
  const uint16_t* samples = reinterpret_cast<const uint16_t*>(frame.data());
  for (size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(samples[i], expected[i]) << "line " << i / 1444 << " word " << i % 1444;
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

TEST(QxSdiDecompress, ValuesOutsideTheSampleRangeRefuseTheFrame) {
  // Each row puts one code into a stream of zero differences, so that the
  // sample's predictor is its start value; the rows reach each decoder's
  // vector and scalar paths: the first group, the odd last group of a
  // 525-line horizontal blanking, and the frame's very last sample.
  enum Component { kC, kY };
  constexpr int kAboveTop = 0x10001, kTop = 0x10000; // stand for top + 1 and top
  struct Case {
    const char* what;
    QxSdiFormat kind;
    int code; // index of the code among the stream's codes
    Component component;
    int value;
    bool decodes;
  } cases[] = {
      {"first Cb one above the range", k625 | kActive, 0, kC, kAboveTop, false},
      {"first Cb at the top", k625 | kActive, 0, kC, kTop, true},
      {"first Y0 below zero", k625 | kActive, 1, kY, -1, false},
      {"first Y0 at zero", k625 | kActive, 1, kY, 0, true},
      {"first Cr far below zero", k625 | kActive, 2, kC, -400, false},
      {"Y1 of a blanking's odd last group", k525 | kFull, 4 * 66 + 3, kY, kAboveTop, false},
      {"the frame's last sample", k625 | kActive, 576 * 1440 - 1, kY, kAboveTop, false},
      {"the frame's last sample at the top", k625 | kActive, 576 * 1440 - 1, kY, kTop, true},
      {"a full frame's last Cb below zero", k525 | kFull, 525 * 1708 - 4, kC, -1, false},
  };
  struct Width {
    QxSdiFormat stream, frame;
  } widths[] = {{k8, k8}, {k10, k10}, {k16, k16}, {k10, k16}, {k8, k16}};
  for (const Width& width : widths) {
    const bool eightBit = width.stream == k8;
    const int top = eightBit ? 255 : 1023;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", stream width " + std::to_string(width.stream) +
                   " into " + std::to_string(width.frame));
      const int start = c.component == kC ? (eightBit ? 128 : 512) : (eightBit ? 16 : 64);
      const int value = c.value == kAboveTop ? top + 1 : c.value == kTop ? top : c.value;
      StreamBuilder stream(2000000);
      stream.bit += 2 * size_t(c.code); // the 00 codes before it
      stream.Difference(value - start);
      std::vector<uint8_t> frame;
      int srcBytes = stream.Bytes(), dstBytes = 77;
      EXPECT_EQ(Decode(stream.words.data(), &srcBytes, c.kind | width.stream | kHuff, frame,
                       &dstBytes, c.kind | width.frame),
                c.decodes);
      if (!c.decodes) {
        EXPECT_EQ(srcBytes, stream.Bytes());
        EXPECT_EQ(dstBytes, 77);
      }
    }
  }
  // An offset after the selector 1111 that no encoder writes: 906 + 255.
  StreamBuilder stream(300000);
  stream.Bits(0xFFF7, 16); // 1110 1111 1111 1111 as the first Cb: 512 + 1161
  std::vector<uint8_t> frame;
  int srcBytes = stream.Bytes(), dstBytes = 0;
  EXPECT_FALSE(Decode(stream.words.data(), &srcBytes, k625 | kActive | k10 | kHuff, frame,
                      &dstBytes, k625 | kActive | k10));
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
      stream.Difference(i % 2 ? 959 : 511); // Y0 64 to 1023, Cb 512 to 1023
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
