#ifndef QX_SDI_QXSDIBYTES_H
#define QX_SDI_QXSDIBYTES_H

#include <cstdint>
#include <cstring>

// Little-endian loads and stores at any alignment. Frame buffers come from
// callers and files, so the codec never assumes they are aligned; memcpy
// compiles to a plain move.
namespace qxsdi {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline uint32_t ToLe(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t ToLe(uint64_t v) { return __builtin_bswap64(v); }
inline uint16_t ToLe(uint16_t v) { return __builtin_bswap16(v); }
#else
inline uint32_t ToLe(uint32_t v) { return v; }
inline uint64_t ToLe(uint64_t v) { return v; }
inline uint16_t ToLe(uint16_t v) { return v; }
#endif

template <class T> inline T LoadLe(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return ToLe(v);
}

template <class T> inline void StoreLe(void* p, T v) {
  v = ToLe(v);
  std::memcpy(p, &v, sizeof v);
}

} // namespace qxsdi

#endif
