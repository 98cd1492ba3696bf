#include "sdi/QxSdiCompress.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "sdi/QxSdiBytes.h"
#include "sdi/QxSdiRaster.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A bit string written first bit on the left (as in "1110") turned into the
// table's form, first bit in bit 0.
constexpr uint8_t FirstBitLow(unsigned msbFirst, int bits) {
  unsigned out = 0;
  for (int i = 0; i < bits; ++i)
    out |= ((msbFirst >> (bits - 1 - i)) & 1u) << i;
  return static_cast<uint8_t>(out);
}

// Where the coder stands between lines: the word being filled (at out), its
// pending bits in the low bits of acc (bits of them, 0 to 31), not all of
// them necessarily stored yet.
struct BitWriter {
  uint8_t* out;
  uint64_t acc;
  unsigned bits;
};

#if defined(__GNUC__)
#define QX_SDI_INLINE __attribute__((always_inline)) inline
#else
#define QX_SDI_INLINE inline
#endif

// Writes the stream in whole little-endian 32-bit words, one group's four
// codes (up to 64 bits) at a time. Up to 63 pending bits live in a 64-bit
// register; every put stores them as the next two words, and steps on when
// those are full, so that no memory is ever read back and there is no branch
// per code.
struct GroupWriter {
  uint8_t* out;  // the first of the two words being filled
  uint64_t acc;  // pending bits, bit 0 the first
  unsigned bits; // pending bit count, 0 to 63 between puts

  explicit GroupWriter(const BitWriter& w) : out(w.out), acc(w.acc), bits(w.bits) {}

  QX_SDI_INLINE void Put(uint64_t codes, unsigned length) {
    acc |= codes << bits;
    qxsdi::StoreLe<uint64_t>(out, acc);
    const unsigned total = bits + length;
    const uint64_t full = total >> 6;
    out += 8 * full;
    // The codes' bits past the two words: none unless they are full (and
    // none when bits is 0, hence the shift in two steps).
    const uint64_t rest = (codes >> 1) >> (63 - bits);
    acc = (acc & (full - 1)) | rest;
    bits = total & 63;
  }

  // Stores what is pending and goes back to at most 31 pending bits.
  QX_SDI_INLINE BitWriter Finish() const {
    qxsdi::StoreLe<uint64_t>(out, acc);
    const unsigned step = bits >> 5;
    return BitWriter{out + 4 * step, acc >> (32 * step), bits & 31};
  }
};

// Sample readers: Load gives one group Cb, Y0, Cr, Y1 as full-width integers
// (for a region's odd last group); Outside gives a bit set for every sample
// bit of a run that lies outside the coder's range.
struct Samples16 {
  static constexpr int kBytes = 2, kStartC = 512, kStartY = 64;
  static void Load(const uint8_t* p, int s[4]) {
    const uint64_t v = qxsdi::LoadLe<uint64_t>(p);
    for (int i = 0; i < 4; ++i)
      s[i] = int(v >> (16 * i) & 0x3FF);
  }
  static unsigned Outside(const uint8_t* p, int samples) {
    unsigned bits = 0;
    for (int i = 0; i < samples; ++i)
      bits |= qxsdi::LoadLe<uint16_t>(p + 2 * i);
    return bits & 0xFC00;
  }
#if defined(__SSE2__)
  static __m128i LoadTwo(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static __m128i LoadOne(const uint8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
#endif
};

struct Samples8 {
  static constexpr int kBytes = 1, kStartC = 128, kStartY = 16;
  static void Load(const uint8_t* p, int s[4]) {
    const uint32_t v = qxsdi::LoadLe<uint32_t>(p);
    for (int i = 0; i < 4; ++i)
      s[i] = int(v >> (8 * i) & 0xFF);
  }
  static unsigned Outside(const uint8_t*, int) { return 0; }
#if defined(__SSE2__)
  static __m128i LoadTwo(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
  }
  static __m128i LoadOne(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(qxsdi::LoadLe<uint32_t>(p))),
                             _mm_setzero_si128());
  }
#endif
};

constexpr int kMaxRegionSamples = 4 * QxSdiRaster::kActiveGroups;
// The first pass gives each difference as the byte offset of its entry from
// Code0, which saves the second pass scaling it.
constexpr int kEntryShift = 3, kEntryBytes = 1 << kEntryShift;
static_assert(sizeof(QxSdiCode) == kEntryBytes, "one shift scales a difference");

// The first pass over a region: the differences of its samples to their
// predictors (as entry offsets), in the order of the codes, into diffs (room
// for the region rounded up to two groups). Returns the bits of its samples
// outside the coder's range. Within a region every predictor is an earlier
// sample of the region (Cb and Cr four samples back, Y0 and Y1 two), so the
// differences of many samples are taken at once.
template <class Samples>
QX_SDI_INLINE unsigned RegionDiffs(const uint8_t* src, int groups, int16_t* diffs) {
#if defined(__SSE2__)
  constexpr int kC = Samples::kStartC, kY = Samples::kStartY;
  __m128i prev = _mm_setr_epi16(0, 0, 0, 0, kC, 0, kC, kY); // the group before the first
  __m128i seen = _mm_setzero_si128();
  const __m128i tenBits = _mm_set1_epi16(0x3FF);
  const __m128i yLanes = _mm_setr_epi16(0, -1, 0, -1, 0, -1, 0, -1);
  for (int g = 0; g < groups; g += 2, src += 8 * Samples::kBytes, diffs += 8) {
    const __m128i raw = g + 2 <= groups ? Samples::LoadTwo(src) : Samples::LoadOne(src);
    seen = _mm_or_si128(seen, raw);
    const __m128i s = _mm_and_si128(raw, tenBits);
    const __m128i back4 = _mm_or_si128(_mm_slli_si128(s, 8), _mm_srli_si128(prev, 8));
    const __m128i back2 = _mm_or_si128(_mm_slli_si128(s, 4), _mm_srli_si128(prev, 12));
    const __m128i pred =
        _mm_or_si128(_mm_andnot_si128(yLanes, back4), _mm_and_si128(yLanes, back2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(diffs),
                     _mm_slli_epi16(_mm_sub_epi16(s, pred), kEntryShift));
    prev = s;
  }
  seen = _mm_andnot_si128(tenBits, seen);
  return unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(seen, _mm_setzero_si128()))) ^ 0xFFFFu;
#else
  const unsigned outside = Samples::Outside(src, 4 * groups);
  int cbPred = Samples::kStartC, crPred = Samples::kStartC, yPred = Samples::kStartY;
  for (int g = 0; g < groups; ++g, src += 4 * Samples::kBytes, diffs += 4) {
    int s[4];
    Samples::Load(src, s);
    diffs[0] = int16_t((s[0] - cbPred) * kEntryBytes);
    diffs[1] = int16_t((s[1] - yPred) * kEntryBytes);
    diffs[2] = int16_t((s[2] - crPred) * kEntryBytes);
    diffs[3] = int16_t((s[3] - s[1]) * kEntryBytes);
    cbPred = s[0];
    crPred = s[2];
    yPred = s[3];
  }
  return outside;
#endif
}

// The second pass: each group's four codes, looked up through code0 and
// joined into one value of up to 64 bits, written with one put.
QX_SDI_INLINE void CodeRegion(const QxSdiCode* code0, const int16_t* diffs, int groups,
                              BitWriter& writer) {
  GroupWriter w(writer);
  const uint8_t* const base = reinterpret_cast<const uint8_t*>(code0);
  auto entry = [base](int16_t offset) -> const QxSdiCode& {
    return *reinterpret_cast<const QxSdiCode*>(base + offset);
  };
  for (int g = 0; g < groups; ++g, diffs += 4) {
    const QxSdiCode& cb = entry(diffs[0]);
    const QxSdiCode& y0 = entry(diffs[1]);
    const QxSdiCode& cr = entry(diffs[2]);
    const QxSdiCode& y1 = entry(diffs[3]);
    uint64_t codes = cb.Code;
    unsigned at = unsigned(cb.Length);
    codes |= uint64_t(y0.Code) << at;
    at += unsigned(y0.Length);
    codes |= uint64_t(cr.Code) << at;
    at += unsigned(cr.Length);
    codes |= uint64_t(y1.Code) << at;
    w.Put(codes, at + unsigned(y1.Length));
  }
  writer = w.Finish();
}

// Codes one line's regions; returns the bits of its samples outside the
// coder's range. On x86-64 a second copy is compiled for processors with
// BMI2, whose shifts by a register count take half the instructions: the
// coding loop is bound by its instruction count.
using LineCoder = uint64_t (*)(const QxSdiCode* code0, const uint8_t* hblank, int hblankGroups,
                               const uint8_t* active, BitWriter& w);

template <class Samples>
QX_SDI_INLINE uint64_t CodeLineBody(const QxSdiCode* code0, const uint8_t* hblank, int hblankGroups,
                                    const uint8_t* active, BitWriter& w) {
  int16_t diffs[kMaxRegionSamples + 8];
  uint64_t outside = RegionDiffs<Samples>(hblank, hblankGroups, diffs);
  CodeRegion(code0, diffs, hblankGroups, w);
  outside |= RegionDiffs<Samples>(active, QxSdiRaster::kActiveGroups, diffs);
  CodeRegion(code0, diffs, QxSdiRaster::kActiveGroups, w);
  return outside;
}

template <class Samples>
uint64_t CodeLine(const QxSdiCode* code0, const uint8_t* hblank, int hblankGroups,
                  const uint8_t* active, BitWriter& w) {
  return CodeLineBody<Samples>(code0, hblank, hblankGroups, active, w);
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
template <class Samples>
__attribute__((target("bmi,bmi2"))) uint64_t CodeLineBmi2(const QxSdiCode* code0,
                                                           const uint8_t* hblank, int hblankGroups,
                                                           const uint8_t* active, BitWriter& w) {
  return CodeLineBody<Samples>(code0, hblank, hblankGroups, active, w);
}

template <class Samples> LineCoder ChooseLineCoder() {
  static const bool bmi2 = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  return bmi2 ? &CodeLineBmi2<Samples> : &CodeLine<Samples>;
}
#else
template <class Samples> LineCoder ChooseLineCoder() { return &CodeLine<Samples>; }
#endif

// Sets n bytes at p to zero. A large stretch (callers give up to megabytes
// of capacity) is written with stores that bypass the cache: they need not
// read the lines first and leave the cache to the frames.
void ClearTail(uint8_t* p, size_t n) {
#if defined(__SSE2__)
  constexpr size_t kStreamFrom = 64 * 1024;
  if (n >= kStreamFrom) {
    const size_t head = (16 - reinterpret_cast<uintptr_t>(p) % 16) % 16;
    std::memset(p, 0, head);
    p += head;
    n -= head;
    const __m128i zero = _mm_setzero_si128();
    for (; n >= 64; p += 64, n -= 64) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(p), zero);
      _mm_stream_si128(reinterpret_cast<__m128i*>(p + 16), zero);
      _mm_stream_si128(reinterpret_cast<__m128i*>(p + 32), zero);
      _mm_stream_si128(reinterpret_cast<__m128i*>(p + 48), zero);
    }
    _mm_sfence(); // ordered before whatever the caller stores next
  }
#endif
  std::memset(p, 0, n);
}

} // namespace

QxSdiCompress::QxSdiCompress() {
  BuildTables();
  Code0 = &CodeTable[1023];
}

QxSdiCompress::~QxSdiCompress() = default;

void QxSdiCompress::SetCodeRange(int first, int last, uint8_t prefixBits, uint8_t prefix,
                                 uint8_t totalLength, bool noOffset) {
  const int lo = std::min(first, last) + 1023;
  const int hi = std::max(first, last) + 1023;
  for (int i = lo; i <= hi; ++i) {
    QxSdiCode& entry = CodeTable[i];
    entry.Code |= uint32_t(prefix) << entry.Length;
    entry.Length += prefixBits;
    if (noOffset || entry.Length == totalLength)
      continue;
    const unsigned offset = unsigned(first <= last ? i - lo : hi - i);
    const int offsetBits = totalLength - entry.Length;
    for (int b = 0; b < offsetBits; ++b)
      entry.Code |= ((offset >> (offsetBits - 1 - b)) & 1u) << (entry.Length + b);
    entry.Length = totalLength;
  }
}

void QxSdiCompress::BuildTables() {
  std::memset(CodeTable, 0, sizeof CodeTable);
  // Ranges of a negative difference are passed from the smallest magnitude
  // on, so that the offset is |d| - |first|.
  SetCodeRange(0, 0, 2, FirstBitLow(0b00, 2), 2, true);
  SetCodeRange(1, 4, 2, FirstBitLow(0b01, 2), 4, false);
  SetCodeRange(-1, -4, 2, FirstBitLow(0b10, 2), 4, false);
  SetCodeRange(5, 20, 4, FirstBitLow(0b1100, 4), 8, false);
  SetCodeRange(-5, -20, 4, FirstBitLow(0b1101, 4), 8, false);
  SetCodeRange(21, 1023, 4, FirstBitLow(0b1110, 4), 16, true);
  SetCodeRange(-21, -1023, 4, FirstBitLow(0b1111, 4), 16, true);
  for (int sign : {1, -1}) {
    // 21 to 25: the selector 0 to 4 is itself the offset.
    SetCodeRange(sign * 21, sign * 25, 0, 0, 8, false);
    for (int k = 0; k < 7; ++k) { // selectors 5 to 11: ranges of 16 from 26
      const int first = 26 + 16 * k;
      SetCodeRange(sign * first, sign * (first + 15), 4, FirstBitLow(5 + k, 4), 12, false);
    }
    for (int k = 0; k < 4; ++k) { // selectors 12 to 15: ranges of 256 from 138
      const int first = 138 + 256 * k;
      SetCodeRange(sign * first, sign * std::min(first + 255, 1023), 4, FirstBitLow(12 + k, 4), 16,
                   false);
    }
  }
  for (int j = 0; j < 525; ++j)
    VBlank525[j] = QxSdiRaster::k525.IsVBlank(j) ? 1 : 0;
  for (int j = 0; j < 625; ++j)
    VBlank625[j] = QxSdiRaster::k625.IsVBlank(j) ? 1 : 0;
}

QxStatus QxSdiCompress::Compress16(const uint16_t* src, int /*srcBytes*/, QxSdiFormat srcFormat,
                                   uint32_t* dst, int* dstBytes, QxSdiFormat dstFormat) const {
  return Encode<Samples16>(reinterpret_cast<const uint8_t*>(src), srcFormat, dst, dstBytes,
                           dstFormat);
}

QxStatus QxSdiCompress::Compress8(const uint8_t* src, int /*srcBytes*/, QxSdiFormat srcFormat,
                                  uint32_t* dst, int* dstBytes, QxSdiFormat dstFormat) const {
  return Encode<Samples8>(src, srcFormat, dst, dstBytes, dstFormat);
}

template <class Samples>
QxStatus QxSdiCompress::Encode(const uint8_t* src, QxSdiFormat srcFormat, uint32_t* dst,
                               int* dstBytes, QxSdiFormat dstFormat) const {
  const QxSdiRaster& raster = QxSdiRaster::Of(srcFormat);
  const bool srcActive = (srcFormat & QXAPI_SDIFMT_ACTIVE_VIDEO) != 0;
  const bool dstActive = (dstFormat & QXAPI_SDIFMT_ACTIVE_VIDEO) != 0;
  const int lineBytes =
      Samples::kBytes * (srcActive ? QxSdiRaster::kActiveLineWords : raster.WordsPerLine());
  const int hblankOffset = Samples::kBytes * QxSdiRaster::kTrsWords;
  const int activeOffset =
      Samples::kBytes * ((srcActive ? 0 : raster.SavPosition()) + QxSdiRaster::kTrsWords);
  const int hblankGroups = dstActive ? 0 : raster.HBlankGroups;
  // The most one line can add: every code 16 bits, plus the pending bits and
  // the reach of the last store (up to two words past them).
  constexpr int kMaxLineBytes = 2 * 4 * QxSdiRaster::kMaxLineGroups + 16;
  const int lineWorstBytes = 2 * 4 * (hblankGroups + QxSdiRaster::kActiveGroups) + 16;

  uint8_t* const begin = reinterpret_cast<uint8_t*>(dst);
  uint8_t* const end = begin + std::max(*dstBytes, 0);
  BitWriter writer{begin, 0x3FFFF, 18}; // the start marker: 18 one-bits
  uint64_t outside = 0;
  const LineCoder coder = ChooseLineCoder<Samples>();
  const uint8_t* line = src;
  for (int j = 0; j < raster.Lines; ++j) {
    const bool vblank = raster.IsVBlank(j);
    if (srcActive && vblank)
      continue; // an active-only source holds no such line
    if (!(dstActive && vblank)) {
      auto codeLine = [&](BitWriter& w) {
        outside |= coder(Code0, line + hblankOffset, hblankGroups, line + activeOffset, w);
      };
      if (end - writer.out >= lineWorstBytes) {
        codeLine(writer);
      } else {
        // Near the end of the capacity: code the line aside and keep it only
        // if it fits.
        uint8_t aside[kMaxLineBytes];
        BitWriter w{aside, writer.acc, writer.bits};
        codeLine(w);
        const long used = (w.out - aside) + (w.bits ? 4 : 0);
        if (end - writer.out < used)
          return QXAPI_E_DST_TOO_SMALL;
        std::memcpy(writer.out, aside, size_t(used));
        writer = BitWriter{writer.out + (w.out - aside), w.acc, w.bits};
      }
    }
    line += lineBytes;
  }
  if (outside)
    return QXAPI_E_INVALID_SRC;
  if (writer.bits) { // the last, partly filled word
    if (end - writer.out < 4)
      return QXAPI_E_DST_TOO_SMALL;
    qxsdi::StoreLe<uint32_t>(writer.out, uint32_t(writer.acc));
    writer.out += 4;
  }
  // The rest of the capacity reads as zero, as if the whole buffer had been
  // cleared first; clearing only the tail writes each byte once.
  ClearTail(writer.out, size_t(end - writer.out));
  *dstBytes = int(writer.out - begin);
  return QXAPI_OK;
}
