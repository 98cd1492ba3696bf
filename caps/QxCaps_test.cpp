#include "caps/QxCaps.h"

#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

#include "testing/CapsMembers.h"

namespace {

using qxtest::CapsMembers;

constexpr uint64_t kTop = uint64_t{1} << 63;

// The tables are constant data only because the set is built at compile time.
static_assert(QxCaps(191).word2 == kTop && (QxCaps(0) | QxCaps(64)).word1 == 1,
              "sets are built at compile time");

void ExpectWords(const QxCaps& caps, uint64_t word0, uint64_t word1, uint64_t word2) {
  EXPECT_EQ(caps.word0, word0);
  EXPECT_EQ(caps.word1, word1);
  EXPECT_EQ(caps.word2, word2);
}

TEST(QxCaps, OneBitSetSitsInItsWordAtItsPosition) {
  struct Case {
    int bit;
    uint64_t word0, word1, word2;
  } cases[] = {
      {0, 1, 0, 0},    {1, 2, 0, 0},    {63, kTop, 0, 0},   {64, 0, 1, 0},
      {100, 0, uint64_t{1} << 36, 0},   {127, 0, kTop, 0},  {128, 0, 0, 1},
      {143, 0, 0, uint64_t{1} << 15},   {191, 0, 0, kTop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit);
    ExpectWords(QxCaps(c.bit), c.word0, c.word1, c.word2);
  }
}

TEST(QxCaps, BitsTheSetCannotHoldGiveTheEmptySet) {
  ExpectWords(QxCaps(), 0, 0, 0);
  for (int bit : {192, 195, 196, 1000, INT_MAX, -1, -64, INT_MIN}) {
    SCOPED_TRACE(bit);
    ExpectWords(QxCaps(bit), 0, 0, 0);
  }
}

TEST(QxCaps, UnionJoinsEachWordAndLeavesItsOperandsAlone) {
  const QxCaps a = QxCaps(15) | QxCaps(16) | QxCaps(17);
  ExpectWords(a, 0x38000, 0, 0);
  const QxCaps b = QxCaps(17) | QxCaps(70) | QxCaps(190);
  ExpectWords(a | b, 0x38000, 1 << 6, kTop >> 1);
  ExpectWords(b | a, 0x38000, 1 << 6, kTop >> 1);
  ExpectWords(a, 0x38000, 0, 0);
  ExpectWords(b, 1 << 17, 1 << 6, kTop >> 1);
  EXPECT_EQ(CapsMembers(a | a), CapsMembers(a));
  EXPECT_EQ(CapsMembers(a | QxCaps()), CapsMembers(a));
  EXPECT_EQ(CapsMembers(QxCaps() | a), CapsMembers(a));
  EXPECT_EQ(CapsMembers(a | QxCaps(192)), CapsMembers(a));
}

}  // namespace
