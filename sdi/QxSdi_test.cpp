#include "sdi/QxSdi.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sdi/QxSdiUtility.h"
#include "testing/SdiFrameFixture.h"
#include "testing/SdiTestFormats.h"

namespace {

using qxtest::MakeSdiFrame;
using qxtest::SdiFrameBytes;
using qxtest::SdiFrameSymbols;
using qxtest::SdiPicture;
using Bytes = std::vector<uint8_t>;

using namespace qxtest::sdifmt;
constexpr int kStreamCapacity = 8 << 20;

// One codec for every test: building the tables is the costly part.
QxSdi& Codec() {
  static QxSdi codec;
  return codec;
}

struct Result {
  QxStatus status;
  int srcBytes;
  int dstBytes;
};

// Converts src into a buffer of the given capacity, resized to what was written.
Result Convert(const Bytes& src, QxSdiFormat srcFormat, Bytes& dst, int capacity,
               QxSdiFormat dstFormat, int srcBytes = -1) {
  Result r{0, srcBytes < 0 ? int(src.size()) : srcBytes, capacity};
  dst.assign(size_t(capacity), 0xA5);
  r.status = Codec().ConvertFrame(src.data(), &r.srcBytes, srcFormat, dst.data(), &r.dstBytes,
                                  dstFormat);
  if (r.status == QXAPI_OK)
    dst.resize(size_t(r.dstBytes));
  return r;
}

Bytes Compress(const Bytes& frame, QxSdiFormat format, QxSdiFormat streamFormat) {
  Bytes stream;
  const Result r = Convert(frame, format, stream, kStreamCapacity, streamFormat);
  EXPECT_EQ(r.status, QXAPI_OK);
  EXPECT_EQ(r.srcBytes, int(frame.size()));
  return stream;
}

std::string Name(QxSdiFormat f) {
  std::string s = (f & k625) ? "625" : "525";
  s += (f & kActive) ? " active" : " full";
  s += (f & k8) ? " 8-bit" : (f & k10) ? " 10-bit" : " 16-bit";
  return s;
}

std::vector<QxSdiFormat> AllFrameFormats() {
  std::vector<QxSdiFormat> formats;
  for (QxSdiFormat lines : {k525, k625})
    for (QxSdiFormat content : {kFull, kActive})
      for (QxSdiFormat width : {k8, k10, k16})
        formats.push_back(lines | content | width);
  return formats;
}

TEST(QxSdiConvertFrame, RoundTripsAreLosslessForEveryFrameKind) {
  for (QxSdiFormat format : AllFrameFormats()) {
    for (SdiPicture picture : {SdiPicture::Natural, SdiPicture::Noise, SdiPicture::Bars}) {
      SCOPED_TRACE(Name(format) + " picture " + std::to_string(int(picture)));
      const Bytes frame = MakeSdiFrame(format, picture, 11);
      const Bytes stream = Compress(frame, format, format | kHuff);
      Bytes decoded;
      const Result r = Convert(stream, format | kHuff, decoded,
                               QxSdiUtility::BytesPerFrame(format), format);
      ASSERT_EQ(r.status, QXAPI_OK);
      EXPECT_EQ(r.srcBytes, int(stream.size()));
      EXPECT_EQ(r.dstBytes, int(frame.size()));
      EXPECT_TRUE(decoded == frame);
    }
  }
}

TEST(QxSdiConvertFrame, FullFrameGivesTheSameActiveStreamAsItsActiveLines) {
  for (QxSdiFormat lines : {k525, k625}) {
    const QxSdiFormat full = lines | kFull | k16, active = lines | kActive | k16;
    const Bytes fromFull = Compress(MakeSdiFrame(full, SdiPicture::Natural, 2), full, active | kHuff);
    const Bytes fromActive =
        Compress(MakeSdiFrame(active, SdiPicture::Natural, 2), active, active | kHuff);
    EXPECT_TRUE(fromFull == fromActive) << Name(full);
  }
}

TEST(QxSdiConvertFrame, TenBitPackedAndSixteenBitFramesGiveTheSameStream) {
  for (QxSdiFormat kind : {k525 | kFull, k525 | kActive, k625 | kFull, k625 | kActive}) {
    const auto symbols = SdiFrameSymbols(kind, SdiPicture::Natural, 4);
    const Bytes packed = Compress(SdiFrameBytes(symbols, kind | k10), kind | k10, kind | k10 | kHuff);
    const Bytes wide = Compress(SdiFrameBytes(symbols, kind | k16), kind | k16, kind | k16 | kHuff);
    EXPECT_TRUE(packed == wide) << Name(kind | k10);
  }
}

TEST(QxSdiConvertFrame, ActiveStreamDecodesIntoAFullFrameWithBlackBlanking) {
  for (QxSdiFormat lines : {k525, k625}) {
    for (QxSdiFormat width : {k8, k10, k16}) {
      const QxSdiFormat full = lines | kFull | width, active = lines | kActive | width;
      const Bytes stream = Compress(MakeSdiFrame(full, SdiPicture::Bars, 1), full, active | kHuff);
      Bytes decoded;
      const Result r = Convert(stream, active | kHuff, decoded, QxSdiUtility::BytesPerFrame(full), full);
      ASSERT_EQ(r.status, QXAPI_OK) << Name(full);
      // The fixture's blanking is black, so the whole full frame comes back.
      EXPECT_TRUE(decoded == MakeSdiFrame(full, SdiPicture::Bars, 1)) << Name(full);
    }
  }
}

TEST(QxSdiConvertFrame, EightBitStreamDecodesIntoSixteenBitOnTheTenBitScale) {
  for (QxSdiFormat kind : {k525 | kFull, k625 | kActive}) {
    const auto symbols = SdiFrameSymbols(kind, SdiPicture::Noise, 9);
    const Bytes stream = Compress(SdiFrameBytes(symbols, kind | k8), kind | k8, kind | k8 | kHuff);
    Bytes decoded;
    const Result r = Convert(stream, kind | k8 | kHuff, decoded,
                             QxSdiUtility::BytesPerFrame(kind | k16), kind | k16);
    ASSERT_EQ(r.status, QXAPI_OK);
    std::vector<uint16_t> expected(symbols);
    for (uint16_t& s : expected)
      if (s != 0x3FF) // the timing codes' preamble is written on 10 bits
        s &= 0x3FC;   // every other value is the 8-bit value times 4
    EXPECT_TRUE(decoded == SdiFrameBytes(expected, kind | k16)) << Name(kind);
    // Into 10-bit packed it is refused.
    EXPECT_EQ(Convert(stream, kind | k8 | kHuff, decoded, kStreamCapacity, kind | k10).status,
              QXAPI_E_INVALID_FORMAT);
  }
}

TEST(QxSdiConvertFrame, SmallestStreamsOfTheFourFrameKinds) {
  struct Case {
    QxSdiFormat kind;
    int bytes;
  } cases[] = {{k625 | kFull, 268756}, {k625 | kActive, 207364}, {k525 | kFull, 224180},
               {k525 | kActive, 175324}};
  for (const Case& c : cases) {
    for (QxSdiFormat width : {k8, k10, k16}) {
      const QxSdiFormat format = c.kind | width;
      const Bytes stream = Compress(MakeSdiFrame(format, SdiPicture::Flat), format, format | kHuff);
      EXPECT_EQ(int(stream.size()), c.bytes) << Name(format);
    }
  }
}

TEST(QxSdiConvertFrame, DecoderConsumesExactlyOneStreamWhenMoreDataFollows) {
  const QxSdiFormat format = k525 | kFull | k10;
  const Bytes first = Compress(MakeSdiFrame(format, SdiPicture::Noise, 1), format, format | kHuff);
  const Bytes second = Compress(MakeSdiFrame(format, SdiPicture::Natural, 2), format, format | kHuff);
  Bytes file = first;
  file.insert(file.end(), second.begin(), second.end());
  Bytes decoded;
  Result r = Convert(file, format | kHuff, decoded, QxSdiUtility::BytesPerFrame(format), format);
  ASSERT_EQ(r.status, QXAPI_OK);
  EXPECT_EQ(r.srcBytes, int(first.size()));
  const Bytes rest(file.begin() + r.srcBytes, file.end());
  r = Convert(rest, format | kHuff, decoded, QxSdiUtility::BytesPerFrame(format), format);
  ASSERT_EQ(r.status, QXAPI_OK);
  EXPECT_EQ(r.srcBytes, int(second.size()));
  EXPECT_TRUE(decoded == MakeSdiFrame(format, SdiPicture::Natural, 2));
  // A few bytes more than the stream, not a whole word: still exactly one stream.
  Bytes ragged = second;
  ragged.insert(ragged.end(), {0x12, 0x34});
  r = Convert(ragged, format | kHuff, decoded, QxSdiUtility::BytesPerFrame(format), format);
  ASSERT_EQ(r.status, QXAPI_OK);
  EXPECT_EQ(r.srcBytes, int(second.size()));
}

TEST(QxSdiConvertFrame, TruncatedStreamsAreRefusedWithoutReadingPastTheSource) {
  const QxSdiFormat format = k625 | kActive | k16;
  const Bytes stream = Compress(MakeSdiFrame(format, SdiPicture::Noise, 3), format, format | kHuff);
  for (size_t cut : {size_t(1), size_t(3), size_t(4), size_t(5000), stream.size() / 2,
                     stream.size() - 4}) {
    // An exactly sized heap copy lets the address sanitizer catch any over-read.
    const Bytes truncated(stream.begin(), stream.end() - long(cut));
    Bytes decoded;
    const Result r = Convert(truncated, format | kHuff, decoded, QxSdiUtility::BytesPerFrame(format),
                             format);
    EXPECT_EQ(r.status, QXAPI_E_INVALID_SRC) << "cut " << cut;
    EXPECT_EQ(r.srcBytes, int(truncated.size()));
    EXPECT_EQ(r.dstBytes, QxSdiUtility::BytesPerFrame(format));
  }
  // A stream that ends exactly at the source decodes without touching a byte beyond.
  Bytes decoded;
  EXPECT_EQ(Convert(stream, format | kHuff, decoded, QxSdiUtility::BytesPerFrame(format), format).status,
            QXAPI_OK);
}

TEST(QxSdiConvertFrame, CompressStaysWithinTheCapacityAndClearsItsRest) {
  const QxSdiFormat format = k625 | kFull | k10;
  const Bytes frame = MakeSdiFrame(format, SdiPicture::Natural, 6);
  const Bytes stream = Compress(frame, format, format | kHuff);
  for (int capacity : {1, 4, 1000, int(stream.size()) / 2, int(stream.size()) - 4,
                       int(stream.size()) - 1}) {
    // The buffer is larger than the capacity given: nothing may land beyond it.
    Bytes dst(stream.size() + 64, 0xA5);
    int srcBytes = int(frame.size()), dstBytes = capacity;
    EXPECT_EQ(Codec().ConvertFrame(frame.data(), &srcBytes, format, dst.data(), &dstBytes,
                                   format | kHuff),
              QXAPI_E_DST_TOO_SMALL)
        << capacity;
    EXPECT_EQ(dstBytes, capacity);
    EXPECT_EQ(srcBytes, int(frame.size()));
    for (size_t i = size_t(capacity); i < dst.size(); ++i)
      ASSERT_EQ(dst[i], 0xA5) << "capacity " << capacity << " byte " << i;
  }
  Bytes exact;
  const Result r = Convert(frame, format, exact, int(stream.size()), format | kHuff);
  EXPECT_EQ(r.status, QXAPI_OK);
  EXPECT_TRUE(exact == stream);
  // Larger capacities, a little and much larger: the stream, then zeros up to
  // the capacity, and nothing beyond it.
  for (int more : {1001, 300003}) {
    const int capacity = int(stream.size()) + more;
    Bytes dst(size_t(capacity) + 64, 0xA5);
    int srcBytes = int(frame.size()), dstBytes = capacity;
    ASSERT_EQ(Codec().ConvertFrame(frame.data(), &srcBytes, format, dst.data(), &dstBytes,
                                   format | kHuff),
              QXAPI_OK);
    EXPECT_EQ(dstBytes, int(stream.size()));
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), dst.begin()));
    for (size_t i = stream.size(); i < dst.size(); ++i)
      ASSERT_EQ(dst[i], i < size_t(capacity) ? 0 : 0xA5) << "capacity " << capacity << " byte " << i;
  }
}

TEST(QxSdiConvertFrame, SixteenBitSamplesAboveTenBitsAreRefused) {
  for (QxSdiFormat kind : {k525 | kFull, k625 | kActive}) {
    const QxSdiFormat format = kind | k16;
    for (uint16_t bad : {uint16_t(0x400), uint16_t(0x8000), uint16_t(0xFFFF)}) {
      Bytes frame = MakeSdiFrame(format, SdiPicture::Natural, 1);
      const size_t at = frame.size() - 2 * 5; // a picture sample near the end
      frame[at] = uint8_t(bad);
      frame[at + 1] = uint8_t(bad >> 8);
      Bytes dst;
      Result r = Convert(frame, format, dst, kStreamCapacity, format | kHuff);
      EXPECT_EQ(r.status, QXAPI_E_INVALID_SRC) << Name(format) << " compress " << bad;
      EXPECT_EQ(r.dstBytes, kStreamCapacity);
      r = Convert(frame, format, dst, kStreamCapacity, kind | k10);
      EXPECT_EQ(r.status, QXAPI_E_INVALID_SRC) << Name(format) << " repack " << bad;
      EXPECT_EQ(r.dstBytes, kStreamCapacity);
    }
  }
}

TEST(QxSdiConvertFrame, RepacksBetweenTenBitPackedAndSixteenBit) {
  for (QxSdiFormat kind : {k525 | kFull, k525 | kActive, k625 | kFull, k625 | kActive}) {
    const auto symbols = SdiFrameSymbols(kind, SdiPicture::Noise, 8);
    const Bytes packed = SdiFrameBytes(symbols, kind | k10);
    const Bytes wide = SdiFrameBytes(symbols, kind | k16);
    Bytes out;
    Result r = Convert(packed, kind | k10, out, kStreamCapacity, kind | k16);
    ASSERT_EQ(r.status, QXAPI_OK);
    EXPECT_EQ(r.srcBytes, int(packed.size()));
    EXPECT_TRUE(out == wide) << Name(kind | k16);
    r = Convert(wide, kind | k16, out, int(packed.size()), kind | k10);
    ASSERT_EQ(r.status, QXAPI_OK);
    EXPECT_TRUE(out == packed) << Name(kind | k10);
  }
}

// Each row: the status of a conversion that must be refused before any work,
// with dst and both counts left as they were.
TEST(QxSdiConvertFrame, RefusalsFollowTheOrderOfTheTestsAndTouchNothing) {
  const QxSdiFormat f16 = k625 | kFull | k16;
  const int frame16 = QxSdiUtility::BytesPerFrame(f16);
  struct Case {
    const char* what;
    QxSdiFormat src, dst;
    int srcBytes, dstBytes;
    QxStatus status;
  } cases[] = {
      {"both content bits", k625 | kFull | kActive | k16, f16 | kHuff, frame16, kStreamCapacity,
       QXAPI_E_INVALID_FORMAT},
      {"no content bit", k625 | k16, f16 | kHuff, frame16, kStreamCapacity, QXAPI_E_INVALID_FORMAT},
      {"destination without content bit", f16, k625 | k16 | kHuff, frame16, kStreamCapacity,
       QXAPI_E_INVALID_FORMAT},
      {"525 against 625", f16, k525 | kFull | k16 | kHuff, frame16, kStreamCapacity,
       QXAPI_E_INVALID_FORMAT},
      {"no line bit", kFull | k16, kFull | k16 | kHuff, frame16, kStreamCapacity,
       QXAPI_E_INVALID_FORMAT},
      {"both line bits", k525 | f16, k525 | f16 | kHuff, frame16, kStreamCapacity,
       QXAPI_E_INVALID_FORMAT},
      {"two width bits", f16 | k8, f16 | k8 | kHuff, frame16, kStreamCapacity,
       QXAPI_E_INVALID_FORMAT},
      {"compressed word without width", k625 | kFull | kHuff, f16, 1000, frame16,
       QXAPI_E_INVALID_FORMAT},
      {"both compressed", f16 | kHuff, f16 | kHuff, frame16, kStreamCapacity,
       QXAPI_E_INVALID_FORMAT},
      {"uncompressed without width", k625 | kFull, f16 | kHuff, frame16, kStreamCapacity,
       QXAPI_E_INVALID_FORMAT},
      {"no source bytes", f16, f16 | kHuff, 0, kStreamCapacity, QXAPI_E_INVALID_SRC},
      {"negative source bytes", f16, f16 | kHuff, -5, kStreamCapacity, QXAPI_E_INVALID_SRC},
      {"no capacity", f16, f16 | kHuff, frame16, 0, QXAPI_E_DST_TOO_SMALL},
      {"active into full stream", k625 | kActive | k16, f16 | kHuff, frame16, kStreamCapacity,
       QXAPI_E_INVALID_FORMAT},
      {"compress across widths", f16, k625 | kFull | k10 | kHuff, frame16, kStreamCapacity,
       QXAPI_E_INVALID_FORMAT},
      {"one byte short", f16, f16 | kHuff, frame16 - 1, kStreamCapacity, QXAPI_E_INVALID_SRC},
      {"one byte long", f16, f16 | kHuff, frame16 + 1, kStreamCapacity, QXAPI_E_INVALID_SRC},
      {"10-bit one byte long", k525 | kFull | k10, k525 | kFull | k10 | kHuff, 1126129,
       kStreamCapacity, QXAPI_E_INVALID_SRC},
      {"full stream into active", f16 | kHuff, k625 | kActive | k16, 1000, frame16,
       QXAPI_E_INVALID_FORMAT},
      {"16-bit stream into 8-bit", f16 | kHuff, k625 | kFull | k8, 1000, frame16,
       QXAPI_E_INVALID_FORMAT},
      {"16-bit stream into 10-bit", f16 | kHuff, k625 | kFull | k10, 1000, frame16,
       QXAPI_E_INVALID_FORMAT},
      {"decode one byte short", f16 | kHuff, f16, 1000, frame16 - 1, QXAPI_E_DST_TOO_SMALL},
      {"repack across content", f16, k625 | kActive | k10, frame16, kStreamCapacity,
       QXAPI_E_INVALID_FORMAT},
      {"repack from 8-bit", k625 | kFull | k8, k625 | kFull | k16, 1080000, kStreamCapacity,
       QXAPI_E_INVALID_FORMAT},
      {"repack to 8-bit", f16, k625 | kFull | k8, frame16, kStreamCapacity, QXAPI_E_INVALID_FORMAT},
      {"repack wrong size", f16, k625 | kFull | k10, frame16 - 2, kStreamCapacity,
       QXAPI_E_INVALID_SRC},
      {"repack too small", f16, k625 | kFull | k10, frame16, 1349999, QXAPI_E_DST_TOO_SMALL},
      {"16 to 16", f16, f16, frame16, kStreamCapacity, QXAPI_E_INVALID_FORMAT},
      {"10 to 10", k625 | kFull | k10, k625 | kFull | k10, 1350000, kStreamCapacity,
       QXAPI_E_INVALID_FORMAT},
  };
  const Bytes src(size_t(frame16) + 16, 0);
  for (const Case& c : cases) {
    Bytes dst(64, 0x5A);
    int srcBytes = c.srcBytes, dstBytes = c.dstBytes;
    EXPECT_EQ(Codec().ConvertFrame(src.data(), &srcBytes, c.src, dst.data(), &dstBytes, c.dst),
              c.status)
        << c.what;
    EXPECT_EQ(srcBytes, c.srcBytes) << c.what;
    EXPECT_EQ(dstBytes, c.dstBytes) << c.what;
    EXPECT_EQ(dst, Bytes(64, 0x5A)) << c.what;
  }
}

TEST(QxSdiConvertFrame, NullBuffersAndCountsAreRefused) {
  const QxSdiFormat f = k525 | kFull | k8;
  Bytes frame(900900), dst(kStreamCapacity);
  int srcBytes = 900900, dstBytes = kStreamCapacity;
  EXPECT_EQ(Codec().ConvertFrame(frame.data(), nullptr, f, dst.data(), &dstBytes, f | kHuff),
            QXAPI_E_INVALID_SRC);
  EXPECT_EQ(Codec().ConvertFrame(frame.data(), &srcBytes, f, dst.data(), nullptr, f | kHuff),
            QXAPI_E_DST_TOO_SMALL);
  EXPECT_EQ(Codec().ConvertFrame(nullptr, &srcBytes, f, dst.data(), &dstBytes, f | kHuff),
            QXAPI_E_INVALID_BUF);
  EXPECT_EQ(Codec().ConvertFrame(frame.data(), &srcBytes, f, nullptr, &dstBytes, f | kHuff),
            QXAPI_E_INVALID_BUF);
}

TEST(QxSdiConvertFrame, AnyStreamWithTheStartMarkerDecodesIntoAWellFormedFrame) {
  // The decoder writes the timing codes itself, so that even a stream of
  // zeros after the start marker gives a frame that passes the frame check:
  // black everywhere, with the standard timing codes on every line.
  Bytes zeros(300000, 0);
  zeros[0] = 0xFF;
  zeros[1] = 0xFF;
  zeros[2] = 0x03;
  for (QxSdiFormat format : AllFrameFormats()) {
    Bytes decoded;
    const Result r =
        Convert(zeros, format | kHuff, decoded, QxSdiUtility::BytesPerFrame(format), format);
    ASSERT_EQ(r.status, QXAPI_OK) << Name(format);
    EXPECT_TRUE(decoded == MakeSdiFrame(format, SdiPicture::Flat)) << Name(format);
    EXPECT_EQ(QxSdiUtility::CheckTimingCodes(decoded.data(), r.dstBytes, format), QXAPI_OK)
        << Name(format);
  }
  Bytes decoded;
  const QxSdiFormat format = k525 | kFull | k8;
  Result r = Convert(zeros, format | kHuff, decoded, 900900, format);
  EXPECT_EQ(r.srcBytes, 224180);
  // Without the start marker the stream is refused as a source.
  zeros[2] = 0x01;
  r = Convert(zeros, format | kHuff, decoded, 900900, format);
  EXPECT_EQ(r.status, QXAPI_E_INVALID_SRC);
  EXPECT_EQ(r.srcBytes, 300000);
}

TEST(QxSdiConvertFrame, TimingCodesAreNotCarriedByTheStream) {
  // A frame whose timing codes are not the standard ones still compresses
  // (the codes are derived signals that receivers regenerate), but comes
  // back with the standard codes; the timing-code check says so beforehand.
  struct Case {
    QxSdiFormat format;
    size_t xyz; // the XYZ word of line 3's EAV, or of an active frame's fourth SAV
  } cases[] = {{k625 | kFull | k10, 3 * 1728 + 3}, {k525 | kActive | k8, 3 * 1444 + 3}};
  for (const Case& c : cases) {
    const QxSdiFormat format = c.format;
    const Bytes standard = MakeSdiFrame(format, SdiPicture::Bars, 3);
    auto symbols = SdiFrameSymbols(format, SdiPicture::Bars, 3);
    symbols[c.xyz] ^= 0x80; // the V bit
    const Bytes shifted = SdiFrameBytes(symbols, format);
    EXPECT_EQ(QxSdiUtility::CheckTimingCodes(shifted.data(), int(shifted.size()), format),
              QXAPI_E_INVALID_FRAME);
    const Bytes stream = Compress(shifted, format, format | kHuff);
    EXPECT_TRUE(stream == Compress(standard, format, format | kHuff)) << Name(format);
    Bytes decoded;
    ASSERT_EQ(Convert(stream, format | kHuff, decoded, int(standard.size()), format).status,
              QXAPI_OK);
    EXPECT_TRUE(decoded == standard) << Name(format);
  }
}

TEST(QxSdiConvertFrame, WideStreamsDecodeIntoTenBitPackedOrSixteenBitFrames) {
  for (QxSdiFormat kind : {k525 | kFull, k625 | kActive}) {
    const auto symbols = SdiFrameSymbols(kind, SdiPicture::Natural, 5);
    const Bytes packed = SdiFrameBytes(symbols, kind | k10);
    const Bytes wide = SdiFrameBytes(symbols, kind | k16);
    const Bytes stream = Compress(packed, kind | k10, kind | k10 | kHuff);
    Bytes decoded;
    Result r = Convert(stream, kind | k10 | kHuff, decoded, int(wide.size()), kind | k16);
    ASSERT_EQ(r.status, QXAPI_OK) << Name(kind | k10);
    EXPECT_EQ(r.srcBytes, int(stream.size()));
    EXPECT_TRUE(decoded == wide) << Name(kind | k10);
    r = Convert(stream, kind | k16 | kHuff, decoded, int(wide.size()), kind | k16);
    ASSERT_EQ(r.status, QXAPI_OK) << Name(kind | k16);
    EXPECT_TRUE(decoded == wide) << Name(kind | k16);
  }
}

} // namespace
