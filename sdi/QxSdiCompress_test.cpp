#include "sdi/QxSdiCompress.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sdi/QxSdiUtility.h"
#include "testing/SdiFrameFixture.h"
#include "testing/SdiTestFormats.h"

namespace {

using qxtest::SdiFrameSymbols;
using qxtest::SdiPicture;

using namespace qxtest::sdifmt;
// The largest frame's worst-case stream, 2,150,004 bytes, rounded up to 8.
constexpr int kCapacity = 2150008;

const QxSdiCompress& Coder() {
  static const auto coder = std::make_unique<QxSdiCompress>();
  return *coder;
}

TEST(QxSdiCompress, CodeTableHoldsTheWorkedExamples) {
  struct Case {
    int d;
    uint32_t code;
    int length;
  } cases[] = {{0, 0x0, 2},     {1, 0x2, 4},     {-1, 0x1, 4},       {-2, 0x9, 4},
               {4, 0xE, 4},     {-4, 0xD, 4},    {5, 0x03, 8},       {20, 0xF3, 8},
               {-5, 0x0B, 8},   {-20, 0xFB, 8},  {21, 0x07, 8},      {25, 0x27, 8},
               {-21, 0xF, 8},   {26, 0xA7, 12},  {137, 0xFD7, 12},   {138, 0x37, 16},
               {1023, 0xAEF7, 16}, {-1023, 0xAEFF, 16}, {-255, 0xAE3F, 16}};
  for (const Case& c : cases) {
    EXPECT_EQ(Coder().Code0[c.d].Code, c.code) << c.d;
    EXPECT_EQ(Coder().Code0[c.d].Length, c.length) << c.d;
  }
  EXPECT_EQ(Coder().CodeTable[2047].Length, 0);
}

TEST(QxSdiCompress, CodeIsPrefixFreeAndCompleteOverTheUsedRange) {
  // Kraft sum in units of 2^-16: the used codes plus the 2 x 138 offsets
  // after the selector 1111 that the encoder never writes make exactly 1.
  uint64_t sum = 2 * 138;
  for (int d = -1023; d <= 1023; ++d) {
    const QxSdiCode& c = Coder().Code0[d];
    ASSERT_GE(c.Length, 2);
    ASSERT_LE(c.Length, 16);
    ASSERT_EQ(c.Code >> c.Length, 0u) << d;
    sum += uint64_t(1) << (16 - c.Length);
  }
  EXPECT_EQ(sum, uint64_t(1) << 16);
  for (int a = -1023; a <= 1023; ++a) { // no code is a prefix of another
    const QxSdiCode& ca = Coder().Code0[a];
    for (int b = -1023; b <= 1023; ++b) {
      const QxSdiCode& cb = Coder().Code0[b];
      if (a != b && ca.Length <= cb.Length) {
        ASSERT_NE(ca.Code, cb.Code & ((1u << ca.Length) - 1)) << a << " prefixes " << b;
      }
    }
  }
}

TEST(QxSdiCompress, VerticalBlankingFlagsCover38And49Lines) {
  int blank525 = 0, blank625 = 0;
  for (uint8_t flag : Coder().VBlank525)
    blank525 += flag;
  for (uint8_t flag : Coder().VBlank625)
    blank625 += flag;
  EXPECT_EQ(blank525, 38);
  EXPECT_EQ(blank625, 49);
  EXPECT_EQ(Coder().VBlank525[15] + Coder().VBlank525[16] + Coder().VBlank525[259], 1);
  EXPECT_EQ(Coder().VBlank525[260] + Coder().VBlank525[278] + Coder().VBlank525[522], 3);
  EXPECT_EQ(Coder().VBlank625[21] + Coder().VBlank625[22] + Coder().VBlank625[309], 1);
  EXPECT_EQ(Coder().VBlank625[310] + Coder().VBlank625[334] + Coder().VBlank625[623], 3);
}

std::vector<uint32_t> Encode16(const std::vector<uint16_t>& frame, QxSdiFormat src, QxSdiFormat dst,
                               int* bytes = nullptr) {
  std::vector<uint32_t> out(kCapacity / 4);
  int n = kCapacity;
  EXPECT_EQ(Coder().Compress16(frame.data(), int(2 * frame.size()), src, out.data(), &n, dst),
            QXAPI_OK);
  out.resize(size_t(n) / 4);
  if (bytes)
    *bytes = n;
  return out;
}

TEST(QxSdiCompress, FirstBytesOfTheWorkedExample) {
  auto frame = SdiFrameSymbols(k625 | kActive, SdiPicture::Flat);
  const uint16_t group[4] = {512, 65, 510, 65};
  std::copy(group, group + 4, frame.begin() + 4); // the first group after the first SAV
  const auto stream = Encode16(frame, k625 | kActive, k625 | kActive);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0x23);
  EXPECT_EQ(bytes[3], 0x09);
}

// A plain, bit-at-a-time encoder written straight from the stream's
// description, to hold the fast one against.
std::vector<uint32_t> ReferenceStream(const std::vector<uint16_t>& frame, int lines, bool srcActive,
                                      bool dstActive, int startC, int startY) {
  const int groupsH = lines == 625 ? 70 : 67;
  const int lineWords = srcActive ? 1444 : 8 + 4 * groupsH + 1440;
  const uint8_t* vblank = lines == 625 ? Coder().VBlank625 : Coder().VBlank525;
  std::vector<uint32_t> words;
  size_t bit = 0;
  auto put = [&](uint32_t code, int length) {
    for (int i = 0; i < length; ++i, ++bit) {
      if (bit / 32 >= words.size())
        words.push_back(0);
      words[bit / 32] |= ((code >> i) & 1u) << (bit % 32);
    }
  };
  auto region = [&](size_t at, int groups) {
    int cb = startC, cr = startC, y = startY;
    for (int g = 0; g < groups; ++g, at += 4) {
      const int s[4] = {frame[at], frame[at + 1], frame[at + 2], frame[at + 3]};
      const int d[4] = {s[0] - cb, s[1] - y, s[2] - cr, s[3] - s[1]};
      for (int k = 0; k < 4; ++k)
        put(Coder().Code0[d[k]].Code, Coder().Code0[d[k]].Length);
      cb = s[0], cr = s[2], y = s[3];
    }
  };
  put(0x3FFFF, 18);
  size_t line = 0;
  for (int j = 0; j < lines; ++j) {
    if (srcActive && vblank[j])
      continue;
    if (!dstActive)
      region(line + 4, groupsH);
    if (!(dstActive && vblank[j]))
      region(line + (srcActive ? 4 : 8 + 4 * groupsH), 360);
    line += size_t(lineWords);
  }
  return words;
}

TEST(QxSdiCompress, StreamMatchesAPlainEncoderOfTheSameOrder) {
  struct Case {
    QxSdiFormat src, dst;
    SdiPicture picture;
  } cases[] = {{k525 | kFull, k525 | kFull, SdiPicture::Natural},
               {k625 | kFull, k625 | kFull, SdiPicture::Noise},
               {k625 | kFull, k625 | kActive, SdiPicture::Bars},
               {k525 | kActive, k525 | kActive, SdiPicture::Gradient}};
  for (const Case& c : cases) {
    const auto frame = SdiFrameSymbols(c.src, c.picture, 21);
    const int lines = (c.src & k625) ? 625 : 525;
    EXPECT_EQ(Encode16(frame, c.src, c.dst),
              ReferenceStream(frame, lines, c.src & kActive, c.dst & kActive, 512, 64))
        << std::hex << c.src << " to " << c.dst;
    std::vector<uint8_t> eight(frame.size());
    std::vector<uint16_t> eightAsWide(frame.size());
    for (size_t i = 0; i < frame.size(); ++i)
      eight[i] = uint8_t(eightAsWide[i] = uint16_t(frame[i] >> 2));
    std::vector<uint32_t> out(kCapacity / 4);
    int n = kCapacity;
    ASSERT_EQ(Coder().Compress8(eight.data(), int(eight.size()), c.src, out.data(), &n, c.dst),
              QXAPI_OK);
    out.resize(size_t(n) / 4);
    EXPECT_EQ(out, ReferenceStream(eightAsWide, lines, c.src & kActive, c.dst & kActive, 128, 16))
        << "8-bit " << std::hex << c.src << " to " << c.dst;
  }
}

TEST(QxSdiCompress, ExtremeDifferencesAndTheWorstCaseStream) {
  // Y0 0 and Y1 1023 in every group, Cb and Cr alternating between 0 and
  // 1023 from group to group: after the first group of a line every
  // difference is +-1023 and every code 16 bits long.
  auto frame = SdiFrameSymbols(k525 | kActive, SdiPicture::Flat);
  for (size_t i = 0; i < frame.size(); ++i) {
    const size_t k = i % 1444;
    if (k < 4)
      continue;
    const bool oddGroup = ((k - 4) / 4) % 2;
    frame[i] = k % 4 == 1 ? 0 : k % 4 == 3 ? 1023 : oddGroup ? 1023 : 0;
  }
  int bytes = 0;
  const auto stream = Encode16(frame, k525 | kActive, k525 | kActive, &bytes);
  EXPECT_EQ(stream, ReferenceStream(frame, 525, true, true, 512, 64));
  EXPECT_GT(bytes, 1400000);
  EXPECT_LE(bytes, 1402564); // the worst case of a 525-line active stream
  EXPECT_EQ(bytes % 4, 0);
}

} // namespace
