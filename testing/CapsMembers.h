#ifndef QX_TESTING_CAPSMEMBERS_H
#define QX_TESTING_CAPSMEMBERS_H

#include <vector>

#include "caps/QxCaps.h"

namespace qxtest {

// The bit numbers that a capability set holds, in increasing order. QxCaps
// itself offers no test of a bit, so tests read its three words.
inline std::vector<int> CapsMembers(const QxCaps& caps) {
  const uint64_t words[] = {caps.word0, caps.word1, caps.word2};
  std::vector<int> bits;
  for (int bit = 0; bit < 192; ++bit) {
    if ((words[bit / 64] >> (bit % 64)) & 1) bits.push_back(bit);
  }
  return bits;
}

// The bits first to last, both included, as CapsMembers lists them.
inline std::vector<int> BitsFromTo(int first, int last) {
  std::vector<int> bits;
  for (int bit = first; bit <= last; ++bit) bits.push_back(bit);
  return bits;
}

}  // namespace qxtest

#endif
