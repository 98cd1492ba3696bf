#ifndef QX_CAPS_QXCAPSBUILD_H
#define QX_CAPS_QXCAPSBUILD_H

#include "caps/QxCaps.h"

// Shorthands with which the library's tables write their sets: each is a union
// of one-bit sets, as the tables are specified, evaluated at compile time.
// Private to caps/; QxCaps itself offers only the three operations.
namespace qxcaps {

// The union of the one-bit sets of the bits given; no bits: the empty set.
constexpr QxCaps CapsOf() { return QxCaps(); }
template <typename... Rest>
constexpr QxCaps CapsOf(int bit, Rest... rest) {
  return QxCaps(bit) | CapsOf(rest...);
}

// The union of the one-bit sets of first to last, both included.
constexpr QxCaps CapsRange(int first, int last) {
  QxCaps caps;
  for (int bit = first; bit <= last; ++bit) {
    caps = caps | QxCaps(bit);
  }
  return caps;
}

} // namespace qxcaps

#endif
