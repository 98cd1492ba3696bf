#include "sdi/QxSdiDecompress.h"

#include <algorithm>
#include <cstring>

#include "sdi/QxSdiBytes.h"
#include "sdi/QxSdiRaster.h"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define QX_SDI_DECODE_SSE2 1
#endif

namespace {

// n bits of value starting at bit first, read with the first bit as the most
// significant (how numbers inside a code are written).
unsigned MsbFirst(unsigned value, int first, int n) {
  unsigned out = 0;
  for (int i = 0; i < n; ++i)
    out = (out << 1) | ((value >> (first + i)) & 1u);
  return out;
}

// The first difference of the range of each long-code selector 5 to 15.
int RangeBase(unsigned selector) {
  return selector < 12 ? 26 + 16 * int(selector - 5) : 138 + 256 * int(selector - 12);
}

// The most one line of codes can span (16 bits each), plus what the reader
// loads ahead of the last code (up to 16 bytes).
constexpr int kLineReadBytes = 2 * 4 * QxSdiRaster::kMaxLineGroups + 24;
// The most one output line takes (16-bit, 625 lines), plus the slack of an
// 8-byte store.
constexpr int kLineWriteBytes = 2 * 1728 + 8;

// Reads a byte stream whose bit k is bit k mod 8 of byte k / 8 (the same as
// bit k mod 32 of little-endian word k / 32). Bits are kept in a 64-bit
// buffer that a branch-free refill tops up to at least 56 bits, enough for
// two codes; each refill loads 8 bytes at most 16 bytes past the next unread
// bit, and callers keep that much readable.
struct BitReader {
  const uint8_t* base;
  const uint8_t* next; // next byte to load
  uint64_t bits;       // unread bits, the first in bit 0
  unsigned count;      // valid bits in the buffer

  BitReader(const uint8_t* from, int64_t pos) : base(from), next(from + (pos >> 3)), bits(0), count(0) {
    Refill();
    Skip(unsigned(pos & 7));
  }
  void Refill() {
    bits |= qxsdi::LoadLe<uint64_t>(next) << count;
    next += (63 - count) >> 3;
    count |= 56;
  }
  void Skip(unsigned n) {
    bits >>= n;
    count -= n;
  }
  int64_t Position() const { return int64_t(next - base) * 8 - count; }
};

// Black fill groups and timing codes are written from these.
constexpr int kBlackC10 = 512, kBlackY10 = 64;

// Output forms. Each writes one group of four samples, a timing code or a
// black fill group and steps on. Stores may run up to 8 bytes ahead of the
// output position; the frame loop keeps that slack.
template <bool FromEightBit>
struct Writer16 {
  // A stream made from 8-bit samples is decoded on its own scale and written
  // on the 10-bit one.
  static constexpr int kStartC = FromEightBit ? 128 : 512;
  static constexpr int kStartY = FromEightBit ? 16 : 64;
  static int FrameBytes(int symbols) { return 2 * symbols; }

  // The largest sample of the stream's own scale; any other value can only
  // come from a damaged stream.
  static constexpr int kMaxSample = FromEightBit ? 0xFF : 0x3FF;
  uint8_t* out;
  const int32_t* eav;
  const int32_t* sav;

  Writer16(const QxSdiDecompress& d, bool is625, uint8_t* dst)
      : out(dst), eav(is625 ? d.Eav10_625 : d.Eav10_525), sav(is625 ? d.Sav10_625 : d.Sav10_525) {}

  static uint64_t Sample(int value) {
    return FromEightBit ? uint64_t(value & 0xFF) << 2 : uint64_t(value & 0xFFFF);
  }
  void Put(uint64_t v) {
    qxsdi::StoreLe<uint64_t>(out, v);
    out += 8;
  }
  void Group(int cb, int y0, int cr, int y1) {
    Put(Sample(cb) | Sample(y0) << 16 | Sample(cr) << 32 | Sample(y1) << 48);
  }
  void Trs(int line, bool isEav) { Put(0x3FF | uint64_t(uint32_t((isEav ? eav : sav)[line])) << 48); }
  void Fill() { Put(kBlackC10 | kBlackY10 << 16 | uint64_t(kBlackC10) << 32 | uint64_t(kBlackY10) << 48); }
#ifdef QX_SDI_DECODE_SSE2
  // Two groups, as eight 16-bit values. The vector paths mask nothing: a
  // value outside the sample range refuses the whole frame (WriteRun).
  void Groups2(__m128i v) {
    if (FromEightBit)
      v = _mm_slli_epi16(v, 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    out += 16;
  }
#endif
};

struct Writer10 {
  static constexpr int kStartC = 512, kStartY = 64;
  // Ten bits a symbol, padded to whole 32-bit words.
  static int FrameBytes(int symbols) { return int((int64_t(symbols) * 10 + 31) / 32 * 4); }

  static constexpr int kMaxSample = 0x3FF;
  uint8_t* out;
  const int32_t* eav;
  const int32_t* sav;

  Writer10(const QxSdiDecompress& d, bool is625, uint8_t* dst)
      : out(dst), eav(is625 ? d.Eav8_625 : d.Eav8_525), sav(is625 ? d.Sav8_625 : d.Sav8_525) {}

  // Four 10-bit fields as the 40-bit value w0 + w1 2^10 + w2 2^20 + w3 2^30.
  void Put(uint64_t v) {
    qxsdi::StoreLe<uint64_t>(out, v);
    out += 5;
  }
  void Group(int cb, int y0, int cr, int y1) {
    Put(uint64_t(cb & 0x3FF) | uint64_t(y0 & 0x3FF) << 10 | uint64_t(cr & 0x3FF) << 20 |
        uint64_t(y1 & 0x3FF) << 30);
  }
  // 3FF 000 000 XYZ: the bytes FF 03 00 00 and the 8-bit XYZ.
  void Trs(int line, bool isEav) { Put(0x3FF | uint64_t(uint32_t((isEav ? eav : sav)[line])) << 32); }
  void Fill() { Group(kBlackC10, kBlackY10, kBlackC10, kBlackY10); }
#ifdef QX_SDI_DECODE_SSE2
  // Two groups into ten bytes (the store runs six bytes ahead).
  void Groups2(__m128i v) {
    // Pairs of fields: w0 + w1 2^10 and w2 + w3 2^10 in 32-bit lanes...
    v = _mm_madd_epi16(v, _mm_setr_epi16(1, 1 << 10, 1, 1 << 10, 1, 1 << 10, 1, 1 << 10));
    // ...then each group's 40 bits at the bottom of its 64-bit lane...
    const __m128i low20 = _mm_set1_epi64x(0xFFFFF);
    v = _mm_or_si128(_mm_and_si128(v, low20), _mm_andnot_si128(low20, _mm_srli_epi64(v, 12)));
    // ...and the second group's five bytes right after the first's.
    v = _mm_or_si128(_mm_unpacklo_epi64(v, _mm_setzero_si128()),
                     _mm_slli_si128(_mm_srli_si128(v, 8), 5));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    out += 10;
  }
#endif
};

struct Writer8 {
  static constexpr int kStartC = 128, kStartY = 16;
  static int FrameBytes(int symbols) { return symbols; }

  static constexpr int kMaxSample = 0xFF;
  uint8_t* out;
  const int32_t* eav;
  const int32_t* sav;

  Writer8(const QxSdiDecompress& d, bool is625, uint8_t* dst)
      : out(dst), eav(is625 ? d.EavWord_625 : d.EavWord_525),
        sav(is625 ? d.SavWord_625 : d.SavWord_525) {}

  void Put(uint32_t v) {
    qxsdi::StoreLe<uint32_t>(out, v);
    out += 4;
  }
  void Group(int cb, int y0, int cr, int y1) {
    Put(uint32_t(cb & 0xFF) | uint32_t(y0 & 0xFF) << 8 | uint32_t(cr & 0xFF) << 16 |
        uint32_t(y1 & 0xFF) << 24);
  }
  void Trs(int line, bool isEav) { Put(uint32_t((isEav ? eav : sav)[line])); }
  void Fill() { Put(0x10801080); }
#ifdef QX_SDI_DECODE_SSE2
  void Groups2(__m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
    out += 8;
  }
#endif
};

// The decoder works line by line in two passes: first it turns the line's
// codes into differences, as many codes per table lookup as the next 12 bits
// hold, then it adds them up group by group and writes the samples. The
// first pass is a chain of lookups, each waiting for the length of the one
// before; taking several codes per link is what makes it fast.
constexpr int kMultiBits = 12;
constexpr int kMaxCodesPerStep = 6;
constexpr int kMaxCodesPerLine = 4 * QxSdiRaster::kMaxLineGroups;

struct CodeTables {
  const QxSdiDecodeEntry* primary;
  const QxSdiDecodeEntry* secondary;
  const uint8_t* lengths;
  const QxSdiMultiCode* multi;
  const uint8_t* multiLength;
  const uint8_t* multiCount;

  // The offset of a long code that begins the window, looked up whatever
  // the code is (callers mask it away for a short one: no branch). A long
  // code's fourth bit is its sign, which picks the half of the table, so
  // this lookup does not wait for the primary one.
  int32_t Offset(uint64_t window) const {
    return secondary[(window & 0x8) << 9 | ((window >> 4) & 0xFFF)].Value;
  }

  // Decodes one code from the low 16 bits of the reader's buffer; its length
  // comes from one lookup of its first 8 bits.
  int Next(BitReader& r) const {
    const uint64_t window = r.bits;
    const unsigned length = lengths[window & 0xFF];
    const QxSdiDecodeEntry& e = primary[window & 0xFF];
    r.Skip(length);
    return e.Value + (Offset(window) & -int(e.Length > 8));
  }

  // Decodes the whole codes that begin in the next 12 bits (at least one,
  // at most six; a long code alone) into out[0..], which has room for 8
  // values. Returns how many. Needs 16 bits in the buffer.
  int Step(BitReader& r, int16_t* out) const {
    const uint64_t window = r.bits;
    const unsigned i = unsigned(window) & ((1u << kMultiBits) - 1);
    const QxSdiMultiCode& e = multi[i];
    static_assert(sizeof e == 8 * sizeof *out, "one entry is one store");
    std::memcpy(out, &e, sizeof e); // the two values after Diff are overwritten or unused
    out[0] = int16_t(e.Diff[0] + (Offset(window) & e.LongMask));
    r.Skip(multiLength[i]);
    return multiCount[i];
  }
};

// Decodes the next n codes into diffs, which has room for n + 8 values.
void DecodeCodes(const CodeTables& codes, BitReader& reader, int16_t* diffs, int n) {
  BitReader r = reader;
  int k = 0;
  // A step takes at most 16 bits and needs 16: three fit the 56 of a refill.
  while (k + 3 * kMaxCodesPerStep <= n) {
    r.Refill();
    k += codes.Step(r, diffs + k);
    k += codes.Step(r, diffs + k);
    k += codes.Step(r, diffs + k);
  }
  while (k + kMaxCodesPerStep <= n) {
    r.Refill();
    k += codes.Step(r, diffs + k);
  }
  for (; k < n; ++k) { // the last few, one at a time, so that none is taken too many
    r.Refill();
    diffs[k] = int16_t(codes.Next(r));
  }
  reader = r;
}

// Writes a run of groups from their differences, with fresh predictors.
// Returns nonzero when a written value lies outside the stream's sample
// range, which only a damaged stream gives. The values are gathered, not
// tested, group by group, so that a valid run pays one OR per one or two
// groups and the caller one test per line.
template <class Writer> int WriteRun(Writer& writer, const int16_t* diffs, int groups) {
  Writer w = writer;
  int cbPred = Writer::kStartC, crPred = Writer::kStartC, yPred = Writer::kStartY;
  int seen = 0;
  int g = 0;
#ifdef QX_SDI_DECODE_SSE2
  // Two groups at a time: the sums are running sums along the lanes (Y over
  // every second lane, Cb and Cr over every fourth), taken in 16 bits. That
  // loses nothing for the range test: every value is the one before it in
  // its lane plus a difference of at most 1161, so a run whose values stay
  // in range wraps nowhere, and the first value that leaves the range is
  // still outside it modulo 2^16.
  const __m128i yLanes = _mm_setr_epi16(0, -1, 0, -1, 0, -1, 0, -1);
  __m128i carry = _mm_setr_epi16(Writer::kStartC, Writer::kStartY, Writer::kStartC,
                                 Writer::kStartY, Writer::kStartC, Writer::kStartY,
                                 Writer::kStartC, Writer::kStartY);
  __m128i seenLanes = _mm_setzero_si128();
  for (; g + 2 <= groups; g += 2, diffs += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diffs));
    v = _mm_add_epi16(v, _mm_and_si128(_mm_slli_si128(v, 4), yLanes));
    v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi16(v, carry);
    seenLanes = _mm_or_si128(seenLanes, v);
    w.Groups2(v);
    // The second group's Cb, Y1, Cr, Y1 carry on to the next two.
    carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 2, 3, 0)),
                              _MM_SHUFFLE(3, 2, 3, 2));
  }
  const __m128i outside = _mm_andnot_si128(_mm_set1_epi16(Writer::kMaxSample), seenLanes);
  seen = _mm_movemask_epi8(_mm_cmpeq_epi16(outside, _mm_setzero_si128())) ^ 0xFFFF;
  cbPred = _mm_extract_epi16(carry, 0);
  yPred = _mm_extract_epi16(carry, 1);
  crPred = _mm_extract_epi16(carry, 2);
#endif
  for (; g < groups; ++g, diffs += 4) {
    const int cb = cbPred + diffs[0];
    const int y0 = yPred + diffs[1];
    const int cr = crPred + diffs[2];
    const int y1 = y0 + diffs[3];
    w.Group(cb, y0, cr, y1);
    seen |= (cb | y0 | cr | y1) & ~Writer::kMaxSample;
    cbPred = cb;
    crPred = cr;
    yPred = y1;
  }
  writer = w;
  return seen;
}

template <class Writer> void FillRun(Writer& writer, int groups) {
  for (int g = 0; g < groups; ++g)
    writer.Fill();
}

} // namespace

QxSdiDecompress::QxSdiDecompress() { BuildTables(); }

QxSdiDecompress::~QxSdiDecompress() = default;

void QxSdiDecompress::BuildTables() {
  // i holds the next 8 stream bits, the first in bit 0.
  for (unsigned i = 0; i < 256; ++i) {
    QxSdiDecodeEntry& e = PrimaryTable[i];
    const unsigned head = MsbFirst(i, 0, 2);
    if (head == 0b00) {
      e = {0, 2, 0};
    } else if (head != 0b11) { // 01: +1 to +4, 10: -1 to -4
      const int magnitude = 1 + int(MsbFirst(i, 2, 2));
      e = {head == 0b01 ? magnitude : -magnitude, 4, 0};
    } else {
      const unsigned tail = MsbFirst(i, 2, 2); // 00: +5.., 01: -5.., 10: +21.., 11: -21..
      const int sign = (tail & 1) ? -1 : 1;
      const unsigned nibble = MsbFirst(i, 4, 4);
      if (tail < 0b10)
        e = {sign * (5 + int(nibble)), 8, 0};
      else if (nibble < 5)
        e = {sign * (21 + int(nibble)), 8, 0};
      else
        e = {sign * RangeBase(nibble), 12, uint16_t(tail & 1)};
    }
  }
  for (unsigned i = 0; i < 256; ++i) { // a long code's selector 12 to 15 means 16 bits
    const QxSdiDecodeEntry& e = PrimaryTable[i];
    CodeLength[i] = uint8_t(e.Length <= 8 ? e.Length : MsbFirst(i, 4, 4) >= 12 ? 16 : 12);
  }
  // i holds the next 12 stream bits: the short codes that end within them,
  // or a long code's base.
  for (unsigned i = 0; i < 4096; ++i) {
    QxSdiMultiCode& m = MultiTable[i];
    m = QxSdiMultiCode{};
    if (PrimaryTable[i & 0xFF].Length > 8) {
      m = {{int16_t(PrimaryTable[i & 0xFF].Value)}, CodeLength[i & 0xFF], 1, -1};
    } else {
      unsigned used = 0;
      while (m.Count < kMaxCodesPerStep) {
        // Bits past the 12 read as zero: only a code that ends within them counts.
        const QxSdiDecodeEntry& e = PrimaryTable[(i >> used) & 0xFF];
        if (e.Length > 8 || used + e.Length > kMultiBits)
          break;
        m.Diff[m.Count++] = int16_t(e.Value);
        used += e.Length;
      }
      m.Length = uint8_t(used);
    }
    MultiLength[i] = m.Length;
    MultiCount[i] = m.Count;
  }
  // w holds the 12 stream bits after a long code's first four: the selector
  // (first bit in bit 0), then the offset's bits.
  for (unsigned s = 0; s < 2; ++s) {
    for (unsigned w = 0; w < 4096; ++w) {
      QxSdiDecodeEntry& e = SecondaryTable[s * 4096 + w];
      const unsigned selector = MsbFirst(w, 0, 4);
      const int sign = s ? -1 : 1;
      if (selector < 5)
        e = {0, 0, 0};
      else if (selector < 12)
        e = {sign * int(MsbFirst(w, 4, 4)), 12, 0};
      else
        e = {sign * int(MsbFirst(w, 4, 8)), 16, 0};
    }
  }
  struct PerLines {
    const QxSdiRaster& raster;
    int32_t *sav8, *eav8, *sav10, *eav10, *savWord, *eavWord;
    uint8_t* vblank;
  };
  const PerLines kinds[] = {
      {QxSdiRaster::k525, Sav8_525, Eav8_525, Sav10_525, Eav10_525, SavWord_525, EavWord_525,
       VBlank525},
      {QxSdiRaster::k625, Sav8_625, Eav8_625, Sav10_625, Eav10_625, SavWord_625, EavWord_625,
       VBlank625},
  };
  for (const PerLines& k : kinds) {
    for (int j = 0; j < k.raster.Lines; ++j) {
      const uint32_t sav = k.raster.Xyz10(j, false) >> 2;
      const uint32_t eav = k.raster.Xyz10(j, true) >> 2;
      k.sav8[j] = int32_t(sav);
      k.eav8[j] = int32_t(eav);
      k.sav10[j] = int32_t(sav << 2);
      k.eav10[j] = int32_t(eav << 2);
      k.savWord[j] = int32_t(sav << 24 | 0xFF);
      k.eavWord[j] = int32_t(eav << 24 | 0xFF);
      k.vblank[j] = k.raster.IsVBlank(j) ? 1 : 0;
    }
  }
}

bool QxSdiDecompress::Decompress16(const uint32_t* src, int* srcBytes, QxSdiFormat srcFormat,
                                   uint16_t* dst, int* dstBytes, QxSdiFormat dstFormat) const {
  if (srcFormat & QXAPI_SDIFMT_8BIT)
    return Decode<Writer16<true>>(src, srcBytes, srcFormat, dst, dstBytes, dstFormat);
  return Decode<Writer16<false>>(src, srcBytes, srcFormat, dst, dstBytes, dstFormat);
}

bool QxSdiDecompress::Decompress10(const uint32_t* src, int* srcBytes, QxSdiFormat srcFormat,
                                   uint8_t* dst, int* dstBytes, QxSdiFormat dstFormat) const {
  return Decode<Writer10>(src, srcBytes, srcFormat, dst, dstBytes, dstFormat);
}

bool QxSdiDecompress::Decompress8(const uint32_t* src, int* srcBytes, QxSdiFormat srcFormat,
                                  uint8_t* dst, int* dstBytes, QxSdiFormat dstFormat) const {
  return Decode<Writer8>(src, srcBytes, srcFormat, dst, dstBytes, dstFormat);
}

template <class Writer>
bool QxSdiDecompress::Decode(const uint32_t* src, int* srcBytes, QxSdiFormat srcFormat, void* dst,
                             int* dstBytes, QxSdiFormat dstFormat) const {
  const int available = *srcBytes;
  if (available <= 0)
    return false;
  const uint8_t* const in = reinterpret_cast<const uint8_t*>(src);
  uint8_t head[4] = {0, 0, 0, 0}; // bytes past the source count as zero
  std::memcpy(head, in, size_t(std::min(available, 4)));
  if ((qxsdi::LoadLe<uint32_t>(head) & 0x3FFFF) != 0x3FFFF)
    return false;

  const QxSdiRaster& raster = QxSdiRaster::Of(srcFormat);
  const bool streamActive = (srcFormat & QXAPI_SDIFMT_ACTIVE_VIDEO) != 0;
  const bool frameActive = streamActive && (dstFormat & QXAPI_SDIFMT_ACTIVE_VIDEO) != 0;
  const int symbols = frameActive ? raster.ActiveLines * QxSdiRaster::kActiveLineWords
                                  : raster.Lines * raster.WordsPerLine();
  const int frameBytes = Writer::FrameBytes(symbols);
  uint8_t* const out = static_cast<uint8_t*>(dst);
  uint8_t* const outEnd = out + frameBytes;

  const CodeTables codes{PrimaryTable, SecondaryTable, CodeLength, MultiTable, MultiLength,
                         MultiCount};
  int16_t diffs[kMaxCodesPerLine + 8];
  Writer writer(*this, raster.Lines == 625, out);
  int64_t pos = 18; // after the start marker
  const int64_t sourceBits = int64_t(available) * 8;

  for (int j = 0; j < raster.Lines; ++j) {
    const bool vblank = raster.IsVBlank(j);
    if (frameActive && vblank)
      continue;

    // Near the end of the source, the line reads from a zero-padded copy of
    // what is left; near the end of the frame, it writes aside first, so that
    // the stores' slack never leaves the frame.
    uint8_t inAside[kLineReadBytes];
    const int64_t firstByte = pos >> 3;
    const bool readAside = available - firstByte < kLineReadBytes;
    if (readAside) {
      std::memset(inAside, 0, sizeof inAside);
      if (firstByte < available)
        std::memcpy(inAside, in + firstByte, size_t(available - firstByte));
    }
    BitReader reader = readAside ? BitReader(inAside, pos & 7) : BitReader(in, pos);
    Writer w = writer;
    uint8_t outAside[kLineWriteBytes];
    const bool writeAside = outEnd - writer.out < kLineWriteBytes;
    if (writeAside)
      w.out = outAside;

    int outside = 0; // nonzero once a value of the line lies outside the sample range
    if (!streamActive) {
      DecodeCodes(codes, reader, diffs, 4 * (raster.HBlankGroups + QxSdiRaster::kActiveGroups));
      w.Trs(j, true);
      outside |= WriteRun(w, diffs, raster.HBlankGroups);
      w.Trs(j, false);
      outside |= WriteRun(w, diffs + 4 * raster.HBlankGroups, QxSdiRaster::kActiveGroups);
    } else {
      if (!frameActive) {
        w.Trs(j, true);
        FillRun(w, raster.HBlankGroups);
      }
      w.Trs(j, false);
      if (vblank)
        FillRun(w, QxSdiRaster::kActiveGroups);
      else {
        DecodeCodes(codes, reader, diffs, 4 * QxSdiRaster::kActiveGroups);
        outside |= WriteRun(w, diffs, QxSdiRaster::kActiveGroups);
      }
    }

    pos = readAside ? (firstByte << 3) + reader.Position() : reader.Position();
    if (pos > sourceBits)
      return false; // the codes ran past the source: a truncated stream
    if (outside)
      return false; // a value no encoder writes: a damaged stream
    if (writeAside) {
      const size_t written = size_t(w.out - outAside);
      std::memcpy(writer.out, outAside, written);
      writer.out += written;
    } else {
      writer = w;
    }
  }
  // The stream ends with the word that holds its last bit; that word must lie
  // wholly inside the source.
  const int64_t consumed = (pos + 31) / 32 * 4;
  if (consumed > available)
    return false;
  std::memset(writer.out, 0, size_t(outEnd - writer.out)); // 10-bit padding
  *srcBytes = int(consumed);
  *dstBytes = frameBytes;
  return true;
}
