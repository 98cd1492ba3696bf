#include "sdi/QxSdiSymbolPtr.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(QxSdiSymbolPtr, SeekStaysInsideTheBuffer) {
  const uint8_t data[8] = {};
  QxSdiSymbolPtr cursor(data, 8, 8);
  EXPECT_FALSE(cursor.Seek(8));
  EXPECT_FALSE(cursor.Seek(-1));
  EXPECT_EQ(cursor.Position(), 0);
  EXPECT_TRUE(cursor.Seek(7));
  EXPECT_EQ(cursor.Position(), 7);
  EXPECT_FALSE(cursor.Seek(8));
  EXPECT_EQ(cursor.Position(), 7);
}

TEST(QxSdiSymbolPtr, ReadsEachLayout) {
  const uint8_t eight[] = {0xFF, 0x00, 0x00, 0xAB};
  QxSdiSymbolPtr c8(eight, 4, 8);
  ASSERT_TRUE(c8.Seek(1));
  EXPECT_EQ(c8[2], 0xAB);
  EXPECT_EQ(c8[-1], 0xFF);

  const uint8_t wide[] = {0xFF, 0x03, 0x34, 0x12};
  QxSdiSymbolPtr c16(wide, 2, 16);
  EXPECT_EQ(c16[0], 0x3FF);
  EXPECT_EQ(c16[1], 0x1234); // all 16 bits

  // 3FF, 000, 000, 2AC, then 155 and 0AA, 3FF, 001 in the next five bytes.
  const uint8_t packed[] = {0xFF, 0x03, 0x00, 0x00, 0xAB, 0x55, 0xA9, 0xF2, 0x7F, 0x00};
  QxSdiSymbolPtr c10(packed, 8, 10);
  const uint16_t expected[] = {0x3FF, 0, 0, 0x2AC, 0x155, 0x0AA, 0x3FF, 0x001};
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(c10[k], expected[k]) << k;
  QxSdiSymbolPtr shifted(packed + 1, 1, 10, 2); // symbol 0 at bit 2 of the first byte
  EXPECT_EQ(shifted[0], 0x000);
  EXPECT_EQ(shifted[2], 0x2AC);
}

} // namespace
