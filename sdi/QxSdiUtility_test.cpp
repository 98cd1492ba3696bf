#include "sdi/QxSdiUtility.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/SdiFrameFixture.h"
#include "testing/SdiTestFormats.h"

namespace {

using qxtest::MakeSdiFrame;
using qxtest::SdiFrameBytes;
using qxtest::SdiFrameSymbols;
using qxtest::SdiPicture;
using Bytes = std::vector<uint8_t>;

using namespace qxtest::sdifmt;

TEST(QxSdiUtility, FrameGeometryOfEveryFormat) {
  struct Case {
    QxSdiFormat format;
    int lines, symbols, bytes8, bytes10, bytes16;
  } cases[] = {
      {k625 | kFull, 625, 1080000, 1080000, 1350000, 2160000},
      {k625 | kActive, 625, 831744, 831744, 1039680, 1663488},
      {k525 | kFull, 525, 900900, 900900, 1126128, 1801800},
      {k525 | kActive, 525, 703228, 703228, 879036, 1406456},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QxSdiUtility::LinesPerFrame(c.format), c.lines);
    EXPECT_EQ(QxSdiUtility::SymbolsPerFrame(c.format), c.symbols);
    EXPECT_EQ(QxSdiUtility::BytesPerFrame(c.format | k8), c.bytes8);
    EXPECT_EQ(QxSdiUtility::BytesPerFrame(c.format | k10), c.bytes10);
    EXPECT_EQ(QxSdiUtility::BytesPerFrame(c.format | k16), c.bytes16);
    EXPECT_EQ(QxSdiUtility::BytesPerFrame(c.format | k16 | kHuff), c.bytes16); // compressed bit ignored
  }
}

TEST(QxSdiUtility, GeometryDecidesOddWordsByTheOrderOfItsTests) {
  EXPECT_EQ(QxSdiUtility::LinesPerFrame(kFull | k16), -1);
  EXPECT_EQ(QxSdiUtility::SymbolsPerFrame(kFull | k16), -1);
  EXPECT_LT(QxSdiUtility::BytesPerFrame(kFull | k16), 0);
  EXPECT_EQ(QxSdiUtility::LinesPerFrame(k525 | k625 | kFull), 525);
  EXPECT_EQ(QxSdiUtility::SymbolsPerFrame(k525 | k625 | kFull), 1080000);
  EXPECT_EQ(QxSdiUtility::BytesPerFrame(k625 | kFull | k8 | k16), 1080000);
  EXPECT_EQ(QxSdiUtility::BytesPerFrame(k625 | kFull), 1350000); // no width: 10-bit
  EXPECT_EQ(QxSdiUtility::SymbolsPerFrame(k625 | kFull | kActive), 831744);
}

TEST(QxSdiUtility, RepackingRoundTripsEveryFrameKind) {
  for (QxSdiFormat kind : {k525 | kFull, k525 | kActive, k625 | kFull, k625 | kActive}) {
    const auto symbols = SdiFrameSymbols(kind, SdiPicture::Noise, 12);
    const Bytes packed = SdiFrameBytes(symbols, kind | k10);
    const Bytes wide = SdiFrameBytes(symbols, kind | k16);
    // Exactly sized destinations: the sanitizer would see a write beyond.
    Bytes unpacked(wide.size()), repacked(packed.size(), 0xA5);
    int srcBytes = -7, dstBytes = 0;
    EXPECT_EQ(QxSdiUtility::Unpack10To16(packed.data(), &srcBytes, kind, unpacked.data(), &dstBytes),
              QXAPI_OK);
    EXPECT_EQ(srcBytes, -7);
    EXPECT_EQ(dstBytes, int(wide.size()));
    EXPECT_TRUE(unpacked == wide);
    EXPECT_EQ(QxSdiUtility::Pack16To10(wide.data(), &srcBytes, kind, repacked.data(), &dstBytes),
              QXAPI_OK);
    EXPECT_EQ(dstBytes, int(packed.size()));
    EXPECT_TRUE(repacked == packed) << kind; // padding written as zero
  }
}

TEST(QxSdiUtility, PackingPlacesTimingWordsAndPadding) {
  std::vector<uint16_t> symbols(900900, 0);
  symbols[0] = 0x3FF;
  symbols[3] = 0x3FF; // its lowest two bits land in the top of byte 3
  symbols[900899] = 0x3FF;
  const Bytes wide = SdiFrameBytes(symbols, k525 | kFull | k16);
  Bytes packed(1126128, 0xA5);
  int dstBytes = 0;
  ASSERT_EQ(QxSdiUtility::Pack16To10(wide.data(), nullptr, k525 | kFull, packed.data(), &dstBytes),
            QXAPI_OK);
  EXPECT_EQ(dstBytes, 1126128);
  EXPECT_EQ(packed[0], 0xFF);
  EXPECT_EQ(packed[1], 0x03);
  EXPECT_EQ(packed[2], 0x00);
  EXPECT_EQ(packed[3], 0xC0);
  EXPECT_EQ(packed[1126124], 0xFF); // last symbol in bits 6..15 of the last five bytes
  EXPECT_EQ(packed[1126125], 0);
  EXPECT_EQ(packed[1126126], 0);
  EXPECT_EQ(packed[1126127], 0);
}

TEST(QxSdiUtility, PackingRefusesWordsAboveTenBits) {
  const auto symbols = SdiFrameSymbols(k525 | kActive, SdiPicture::Bars);
  for (size_t at : {size_t(5), symbols.size() - 1}) { // a whole group and the short last one
    Bytes wide = SdiFrameBytes(symbols, k525 | kActive | k16);
    wide[2 * at + 1] |= 0x04; // bit 10
    Bytes packed(879036);
    int dstBytes = 5;
    EXPECT_EQ(QxSdiUtility::Pack16To10(wide.data(), nullptr, k525 | kActive, packed.data(), &dstBytes),
              QXAPI_E_INVALID_SRC);
    EXPECT_EQ(dstBytes, 5);
  }
}

// Builds a full frame and rewrites one of its timing codes.
Bytes FrameWithXyz(QxSdiFormat format, int symbol, uint16_t xyz10) {
  auto symbols = SdiFrameSymbols(format, SdiPicture::Bars);
  symbols[size_t(symbol) + 3] = xyz10;
  return SdiFrameBytes(symbols, format);
}

TEST(QxSdiUtility, FrameCheckFindsTheTimingCodes) {
  for (QxSdiFormat width : {k8, k10, k16}) {
    for (QxSdiFormat lines : {k525, k625}) {
      const QxSdiFormat full = lines | kFull | width;
      const int bytes = QxSdiUtility::BytesPerFrame(full);
      const int lastLine = lines == k625 ? 1078272 : 899184;
      const int sav = lines == k625 ? 284 : 272;
      const Bytes good = MakeSdiFrame(full, SdiPicture::Natural);
      EXPECT_EQ(QxSdiUtility::CheckFrame(good.data(), bytes, full), QXAPI_OK);
      EXPECT_EQ(QxSdiUtility::CheckFrame(good.data(), bytes - 1, full), QXAPI_E_INVALID_SIZE);
      EXPECT_EQ(QxSdiUtility::CheckFrame(nullptr, 0, full), QXAPI_E_INVALID_BUF);
      // EAV with V = 0 passes; SAV with V = 0, or fields swapped, fail.
      EXPECT_EQ(QxSdiUtility::CheckFrame(FrameWithXyz(full, 0, 0x274).data(), bytes, full), QXAPI_OK);
      EXPECT_EQ(QxSdiUtility::CheckFrame(FrameWithXyz(full, sav, 0x200).data(), bytes, full),
                QXAPI_E_INVALID_FRAME);
      EXPECT_EQ(QxSdiUtility::CheckFrame(FrameWithXyz(full, 0, 0x3C4).data(), bytes, full),
                QXAPI_E_INVALID_FRAME);
      EXPECT_EQ(QxSdiUtility::CheckFrame(FrameWithXyz(full, lastLine, 0x2D8).data(), bytes, full),
                QXAPI_E_INVALID_FRAME);
      EXPECT_EQ(QxSdiUtility::CheckFrame(FrameWithXyz(full, lastLine + sav, 0x31C).data(), bytes, full),
                QXAPI_E_INVALID_FRAME);
      Bytes broken = good;
      broken[1] ^= 0x01; // the first preamble's second word
      EXPECT_EQ(QxSdiUtility::CheckFrame(broken.data(), bytes, full), QXAPI_E_INVALID_FRAME);

      const QxSdiFormat active = lines | kActive | width;
      Bytes activeFrame = MakeSdiFrame(active, SdiPicture::Bars);
      activeFrame[activeFrame.size() / 2] ^= 0xFF; // XYZ words are not judged, only the first preamble
      EXPECT_EQ(QxSdiUtility::CheckFrame(activeFrame.data(), int(activeFrame.size()) + 9, active),
                QXAPI_OK);
      activeFrame[0] ^= 0x01;
      EXPECT_EQ(QxSdiUtility::CheckFrame(activeFrame.data(), int(activeFrame.size()), active),
                QXAPI_E_INVALID_FRAME);
    }
  }
}

TEST(QxSdiUtility, TimingCodeCheckComparesEveryCodeWithTheDecoders) {
  // Each row changes one word of one timing code; the frame check alone
  // passes most of them (it reads the first and last line only, and no V
  // bit of an EAV).
  struct Case {
    const char* what;
    QxSdiFormat content;
    int line; // line of the frame buffer (an active frame counts its lines)
    bool eav; // else the SAV
    int word; // 0 to 3
    uint16_t value;
  } cases[] = {
      {"first EAV with V = 0", kFull, 0, true, 3, 0x274},
      {"middle EAV with field 2", kFull, 100, true, 3, 0x3C4},
      {"middle SAV's protection bits", kFull, 200, false, 3, 0x204},
      {"last SAV's second preamble word", kFull, -1, false, 1, 0x004},
      {"last EAV's first preamble word", kFull, -1, true, 0, 0x3FB},
      {"middle active SAV in blanking", kActive, 40, false, 3, 0x2AC},
      {"last active SAV's third preamble word", kActive, -1, false, 2, 0x100},
  };
  for (QxSdiFormat width : {k8, k10, k16}) {
    for (QxSdiFormat lines : {k525, k625}) {
      for (QxSdiFormat content : {kFull, kActive}) {
        const QxSdiFormat format = lines | content | width;
        const Bytes good = MakeSdiFrame(format, SdiPicture::Natural);
        EXPECT_EQ(QxSdiUtility::CheckTimingCodes(good.data(), int(good.size()), format), QXAPI_OK)
            << format;
      }
      for (const Case& c : cases) {
        const QxSdiFormat format = lines | c.content | width;
        SCOPED_TRACE(std::string(c.what) + ", format " + std::to_string(format));
        const bool full = c.content == kFull;
        const int lineWords = full ? (lines == k625 ? 1728 : 1716) : 1444;
        const int lineCount =
            full ? QxSdiUtility::LinesPerFrame(format) : (lines == k625 ? 576 : 487);
        const int line = c.line < 0 ? lineCount - 1 : c.line;
        const int sav = full ? (lines == k625 ? 284 : 272) : 0;
        auto symbols = SdiFrameSymbols(format, SdiPicture::Bars);
        const size_t at = size_t(line * lineWords + (c.eav ? 0 : sav) + c.word);
        symbols[at] = c.value; // every value differs in its top 8 bits too
        const Bytes frame = SdiFrameBytes(symbols, format);
        EXPECT_EQ(QxSdiUtility::CheckTimingCodes(frame.data(), int(frame.size()), format),
                  QXAPI_E_INVALID_FRAME);
      }
    }
  }
  const QxSdiFormat format = k525 | kFull | k10;
  const Bytes frame = MakeSdiFrame(format, SdiPicture::Bars);
  const int bytes = int(frame.size());
  EXPECT_EQ(QxSdiUtility::CheckTimingCodes(nullptr, bytes, format), QXAPI_E_INVALID_BUF);
  EXPECT_EQ(QxSdiUtility::CheckTimingCodes(frame.data(), bytes - 1, format), QXAPI_E_INVALID_SIZE);
  EXPECT_EQ(QxSdiUtility::CheckTimingCodes(frame.data(), bytes + 7, format), QXAPI_OK);
  for (QxSdiFormat odd :
       {format | kHuff, format | k16, format | k625, QxSdiFormat(kFull | k10), format | kActive})
    EXPECT_EQ(QxSdiUtility::CheckTimingCodes(frame.data(), bytes, odd), QXAPI_E_INVALID_FORMAT)
        << odd;
}

TEST(QxSdiUtility, PaddingOfTenBitFramesMustBeZero) {
  // Only 525-line 10-bit frames have padding: 3 bytes after a full frame's
  // symbols, 1 after an active one's. Any of them set, and only those, fails.
  for (QxSdiFormat content : {kFull, kActive}) {
    const QxSdiFormat format = k525 | content | k10;
    Bytes frame = MakeSdiFrame(format, SdiPicture::Natural);
    const int bytes = int(frame.size());
    const int padding = content == kFull ? 3 : 1;
    EXPECT_EQ(QxSdiUtility::CheckPadding(frame.data(), bytes, format), QXAPI_OK);
    for (int i = 1; i <= padding; ++i) {
      Bytes odd = frame;
      odd[size_t(bytes - i)] = 0x01;
      EXPECT_EQ(QxSdiUtility::CheckPadding(odd.data(), bytes, format), QXAPI_E_INVALID_FRAME)
          << "format " << format << ", byte " << bytes - i;
    }
    frame[size_t(bytes - padding - 1)] ^= 0xFF;  // the last symbol's bits, not padding
    EXPECT_EQ(QxSdiUtility::CheckPadding(frame.data(), bytes, format), QXAPI_OK) << format;
  }
  for (QxSdiFormat format : {QxSdiFormat(k625 | kFull | k10), QxSdiFormat(k525 | kFull | k8),
                             QxSdiFormat(k525 | kFull | k16)}) {
    Bytes frame = MakeSdiFrame(format, SdiPicture::Natural);
    frame.back() ^= 0xFF;  // a sample: these layouts have no padding
    EXPECT_EQ(QxSdiUtility::CheckPadding(frame.data(), int(frame.size()), format), QXAPI_OK)
        << format;
  }
  const QxSdiFormat format = k525 | kFull | k10;
  const Bytes frame = MakeSdiFrame(format, SdiPicture::Bars);
  const int bytes = int(frame.size());
  EXPECT_EQ(QxSdiUtility::CheckPadding(nullptr, bytes, format), QXAPI_E_INVALID_BUF);
  EXPECT_EQ(QxSdiUtility::CheckPadding(frame.data(), bytes - 1, format), QXAPI_E_INVALID_SIZE);
  EXPECT_EQ(QxSdiUtility::CheckPadding(frame.data(), bytes, format | kHuff),
            QXAPI_E_INVALID_FORMAT);
}

TEST(QxSdiUtility, EightBitXyzIsJudgedOnTheTenBitScale) {
  const uint8_t eav[] = {0xFF, 0x00, 0x00, 0x9D};
  QxSdiSymbolPtr cursor(eav, 4, 8);
  int xyz = 0;
  EXPECT_TRUE(QxSdiUtility::CheckTrs(cursor, k8, &xyz));
  EXPECT_EQ(xyz, 0x274);
  EXPECT_TRUE(QxSdiUtility::CheckEav(cursor, k8, 1));
  EXPECT_FALSE(QxSdiUtility::CheckEav(cursor, k8, 2));
  EXPECT_FALSE(QxSdiUtility::CheckSav(cursor, k8, 1));
  xyz = -1;
  EXPECT_FALSE(QxSdiUtility::CheckTrs(cursor, k16, &xyz)); // FF is no 3FF
  EXPECT_EQ(xyz, -1);
}

} // namespace
