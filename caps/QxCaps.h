#ifndef QX_CAPS_QXCAPS_H
#define QX_CAPS_QXCAPS_H

#include <cstdint>
#include <type_traits>

// A set of numbered flags, bits 0 to 191, in three 64-bit words: bit n sits at
// position n % 64 of word n / 64. The library's static tables name groups of
// their own entries with it (an item's children, a capability's
// sub-capabilities), written as unions of one-bit sets.
//
// A plain value: copied as its three words, never allocates, owns nothing.
// Every operation is constexpr so that a table made of these sets is constant
// data, complete before any code of the program runs.
struct QxCaps {
  uint64_t word0; // bits 0 to 63
  uint64_t word1; // bits 64 to 127
  uint64_t word2; // bits 128 to 191

  // The empty set.
  constexpr QxCaps() : word0(0), word1(0), word2(0) {}

  // The set of the one bit given. A number the set cannot hold (negative, or
  // 192 and above) gives the empty set rather than an error, and never shifts
  // by an out-of-range count. Explicit: a bit number is not a set, and an
  // implicit conversion would let `caps | 3` stand for a union.
  constexpr explicit QxCaps(int bit) : word0(0), word1(0), word2(0) {
    if (bit < 0) {
      return;
    }
    if (bit < 64) {
      word0 = uint64_t{1} << bit;
    } else if (bit < 128) {
      word1 = uint64_t{1} << (bit - 64);
    } else if (bit < 192) {
      word2 = uint64_t{1} << (bit - 128);
    }
  }

  // The union of the two sets; neither operand changes.
  constexpr QxCaps operator|(const QxCaps& other) const {
    QxCaps sum;
    sum.word0 = word0 | other.word0;
    sum.word1 = word1 | other.word1;
    sum.word2 = word2 | other.word2;
    return sum;
  }
};

// Code built on the library may copy the tables' sets as raw words.
static_assert(sizeof(QxCaps) == 24 && std::is_standard_layout<QxCaps>::value &&
                  std::is_trivially_copyable<QxCaps>::value &&
                  std::is_trivially_destructible<QxCaps>::value,
              "QxCaps is three 64-bit words and nothing else");

#endif
