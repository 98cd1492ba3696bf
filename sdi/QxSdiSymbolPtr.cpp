#include "sdi/QxSdiSymbolPtr.h"

bool QxSdiSymbolPtr::Seek(int position) {
  if (position < 0 || position >= Count)
    return false;
  Index = position;
  return true;
}

uint16_t QxSdiSymbolPtr::operator[](int k) const {
  const int symbol = Index + k;
  if (Width == 8)
    return Data[symbol];
  if (Width == 16)
    return static_cast<uint16_t>(Data[2 * symbol] | (Data[2 * symbol + 1] << 8));
  const int bit = BitOffset + 10 * symbol;
  const int byte = bit / 8;
  const int shift = bit % 8;
  return static_cast<uint16_t>((Data[byte] >> shift) | ((Data[byte + 1] << (8 - shift)) & 0x3FF));
}
