#include "testing/SdiFrameFixture.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using qxtest::MakeSdiFrame;
using qxtest::SdiFrameBytes;
using qxtest::SdiFrameSymbols;
using qxtest::SdiPicture;

constexpr QxSdiFormat k625Full = QXAPI_SDIFMT_625_LINES | QXAPI_SDIFMT_FULL_FRAME;
constexpr QxSdiFormat k525Full = QXAPI_SDIFMT_525_LINES | QXAPI_SDIFMT_FULL_FRAME;
constexpr QxSdiFormat k525Active = QXAPI_SDIFMT_525_LINES | QXAPI_SDIFMT_ACTIVE_VIDEO;

TEST(SdiFrameFixture, FrameSizesFollowTheLayouts) {
  struct Case {
    QxSdiFormat format;
    size_t bytes;
  } cases[] = {
      {k625Full | QXAPI_SDIFMT_8BIT, 1080000},
      {k625Full | QXAPI_SDIFMT_10BIT, 1350000},
      {k625Full | QXAPI_SDIFMT_16BIT, 2160000},
      {QXAPI_SDIFMT_625_LINES | QXAPI_SDIFMT_ACTIVE_VIDEO | QXAPI_SDIFMT_10BIT, 1039680},
      {k525Full | QXAPI_SDIFMT_10BIT, 1126128},
      {k525Active | QXAPI_SDIFMT_8BIT, 703228},
      {k525Active | QXAPI_SDIFMT_10BIT, 879036},
      {k525Active | QXAPI_SDIFMT_16BIT, 1406456},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MakeSdiFrame(c.format, SdiPicture::Bars).size(), c.bytes) << std::hex << c.format;
}

TEST(SdiFrameFixture, TimingCodesCarryFieldBlankingAndProtectionBits) {
  const auto frame = SdiFrameSymbols(k625Full, SdiPicture::Noise, 7);
  auto xyz = [&](int line, int word) { return frame[size_t(line) * 1728 + word + 3]; };
  EXPECT_EQ(frame[0], 0x3FF);
  EXPECT_EQ(frame[1], 0);
  EXPECT_EQ(frame[2], 0);
  EXPECT_EQ(xyz(0, 0), 0x2D8); // EAV, field 1, vertical blanking
  EXPECT_EQ(xyz(0, 284), 0x2AC);
  EXPECT_EQ(xyz(22, 0), 0x9D << 2);
  EXPECT_EQ(xyz(22, 284), 0x80 << 2);
  EXPECT_EQ(xyz(312, 0), 0xF1 << 2);
  EXPECT_EQ(xyz(335, 284), 0xC7 << 2);
  EXPECT_EQ(frame[4], 512); // black blanking
  EXPECT_EQ(frame[5], 64);
}

TEST(SdiFrameFixture, ActiveFormHoldsTheActiveLinesOfTheFullFrame) {
  const auto full = SdiFrameSymbols(k525Full, SdiPicture::Natural, 3);
  const auto active = SdiFrameSymbols(k525Active, SdiPicture::Natural, 3);
  ASSERT_EQ(active.size(), 487u * 1444);
  // Line 16 is the first active line; line 279 the first of field 2.
  EXPECT_TRUE(std::equal(active.begin(), active.begin() + 1444, full.begin() + 16 * 1716 + 272));
  EXPECT_TRUE(std::equal(active.begin() + 244 * 1444, active.begin() + 245 * 1444,
                         full.begin() + 279 * 1716 + 272));
}

TEST(SdiFrameFixture, PicturesStayInTheLegalRangeAndNoiseFollowsTheVariant) {
  for (SdiPicture picture : {SdiPicture::Flat, SdiPicture::Bars, SdiPicture::Gradient,
                             SdiPicture::Noise, SdiPicture::Natural}) {
    const auto active = SdiFrameSymbols(k525Active, picture, 5);
    for (size_t i = 0; i < active.size(); ++i)
      if (i % 1444 >= 4) {
        ASSERT_TRUE(active[i] >= 4 && active[i] <= 1019) << int(picture) << " at " << i;
      }
  }
  EXPECT_EQ(SdiFrameSymbols(k525Active, SdiPicture::Noise, 1),
            SdiFrameSymbols(k525Active, SdiPicture::Noise, 1));
  EXPECT_NE(SdiFrameSymbols(k525Active, SdiPicture::Noise, 1),
            SdiFrameSymbols(k525Active, SdiPicture::Noise, 2));
}

TEST(SdiFrameFixture, LaysOutTenBitSymbolsLeastSignificantBitFirstWithPadding) {
  std::vector<uint16_t> symbols(703228, 0);
  symbols[0] = 0x3FF;
  symbols[3] = 0x2AC;
  symbols.back() = 0x3FF;
  const auto packed = SdiFrameBytes(symbols, k525Active | QXAPI_SDIFMT_10BIT);
  ASSERT_EQ(packed.size(), 879036u);
  EXPECT_EQ(packed[0], 0xFF);
  EXPECT_EQ(packed[1], 0x03);
  EXPECT_EQ(packed[3], 0x00); // low two bits of 0x2AC
  EXPECT_EQ(packed[4], 0xAB); // its high eight bits
  EXPECT_EQ(packed[879034], 0xFF);
  EXPECT_EQ(packed[879035], 0x00); // padding
  const auto eight = SdiFrameBytes({0x3FF, 0, 0x2AC, 64}, k525Full | QXAPI_SDIFMT_8BIT);
  EXPECT_EQ(eight, (std::vector<uint8_t>{0xFF, 0, 0xAB, 16}));
}

} // namespace
