// A frame made from the fuzz bytes goes through the codec and back: it is
// compressed, decoded into its own width or into 16-bit words, as a full or
// an active-video frame, and repacked between 10-bit and 16-bit samples. The
// result must be the frame itself, except for what the stream does not carry:
// the timing words, which decoding writes anew, and the blanking that an
// active-video stream leaves out, which decoding fills with black. A capacity
// too small for the stream, or a stream cut short, must be refused, and no
// call may touch a byte outside its buffers (each is a heap block of exactly
// the size given).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/ExactBlock.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInputs.h"
#include "fuzz/SdiFrameModel.h"
#include "sdi/QxSdi.h"
#include "sdi/QxSdiRaster.h"
#include "sdi/QxSdiUtility.h"
#include "testing/SdiFrameFixture.h"

namespace {

using qxfuzz::ExactBlock;
using qxfuzz::RoundTripInput;
using qxfuzz::SdiHBlankWords;
using qxfuzz::SdiLines;
using qxfuzz::SdiReference;
using Symbols = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

constexpr QxSdiFormat kWidths = QXAPI_SDIFMT_WIDTH_MASK;
constexpr QxSdiFormat kContents = QXAPI_SDIFMT_CONTENT_MASK;

QxSdi& Codec() {
  static QxSdi* const codec = new QxSdi;
  return *codec;
}

bool IsActive(QxSdiFormat format) { return (format & QXAPI_SDIFMT_ACTIVE_VIDEO) != 0; }
QxSdiFormat WithWidth(QxSdiFormat format, QxSdiFormat width) { return (format & ~kWidths) | width; }
QxSdiFormat WithContent(QxSdiFormat format, QxSdiFormat content) {
  return (format & ~kContents) | content;
}

// The frame of `to` content that decoding the stream of `from` gives: the
// reference with the coded samples of the source copied in. An active-video
// stream carries the active video of the lines outside vertical blanking; a
// full-frame stream every sample but the timing words.
void Decoded(const Symbols& from, QxSdiFormat fromFormat, bool activeStream, QxSdiFormat toFormat,
             Symbols& to) {
  to = SdiReference(toFormat);
  const auto src = SdiLines(fromFormat);
  const auto dst = SdiLines(toFormat);
  const QxSdiRaster& raster = QxSdiRaster::Of(fromFormat);
  const std::size_t trs = QxSdiRaster::kTrsWords;
  for (std::size_t j = 0; j < src.size(); ++j) {
    if (!activeStream) {
      std::copy_n(from.begin() + long(src[j].hblank), SdiHBlankWords(fromFormat),
                  to.begin() + long(dst[j].hblank));
    }
    if ((activeStream && raster.IsVBlank(int(j))) || !dst[j].held) continue;
    std::copy_n(from.begin() + long(src[j].sav + trs), QxSdiRaster::kActiveWords,
                to.begin() + long(dst[j].sav + trs));
  }
}

// Whether a sample the stream carries has no 10-bit value.
bool AnyCodedWide(const Symbols& frame, QxSdiFormat format, bool activeStream) {
  const QxSdiRaster& raster = QxSdiRaster::Of(format);
  const auto lines = SdiLines(format);
  auto wide = [&frame](std::size_t from, std::size_t count) {
    return std::any_of(frame.begin() + long(from), frame.begin() + long(from + count),
                       [](uint16_t s) { return s > 0x3FF; });
  };
  for (std::size_t j = 0; j < lines.size(); ++j) {
    if (!activeStream && wide(lines[j].hblank, SdiHBlankWords(format))) return true;
    if (activeStream && raster.IsVBlank(int(j))) continue;
    if (lines[j].held && wide(lines[j].sav + QxSdiRaster::kTrsWords, QxSdiRaster::kActiveWords))
      return true;
  }
  return false;
}

// The frame's samples from the payload, repeated: one byte a sample for
// 8-bit frames (as the 10-bit value times 4), else two bytes, little-endian,
// cut to 10 bits unless wide values are asked for. Unless the input keeps
// them, the timing words are the right ones.
void MakeFrame(const RoundTripInput& input, QxSdiFormat format, const uint8_t* payload,
               std::size_t size, Symbols& frame) {
  frame = SdiReference(format);
  if (size == 0) return;
  const bool eightBit = (format & QXAPI_SDIFMT_8BIT) != 0;
  const bool wide = (format & QXAPI_SDIFMT_16BIT) && (input.flags & RoundTripInput::kWideValues);
  std::size_t at = 0;
  auto next = [&] {
    const uint8_t byte = payload[at];
    if (++at == size) at = 0;
    return byte;
  };
  for (uint16_t& s : frame) {
    if (eightBit) {
      s = uint16_t(next() << 2);
    } else {
      const uint8_t low = next();
      s = uint16_t(low | next() << 8);
      if (!wide) s &= 0x3FF;
    }
  }
  if (input.flags & RoundTripInput::kKeepTimingWords) return;
  const Symbols& reference = SdiReference(format);
  for (std::size_t word : qxfuzz::SdiTimingWordStarts(format))
    std::copy_n(reference.begin() + long(word), QxSdiRaster::kTrsWords, frame.begin() + long(word));
}

// Frames are built in memory kept from one input to the next: fresh
// megabytes cost page faults (see ExactBlock).
struct Scratch {
  Symbols frame;
  Symbols expected;
  Bytes bytes;
  Bytes expectedBytes;
};

Scratch& Kept() {
  static auto* scratch = new Scratch;
  return *scratch;
}

struct Converted {
  QxStatus status;
  int consumed;
  int written;
  ExactBlock out;  // of the capacity given
};

Converted Convert(const ExactBlock& src, QxSdiFormat srcFormat, std::size_t capacity,
                  QxSdiFormat dstFormat) {
  Converted result{QXAPI_OK, int(src.Size()), int(capacity), ExactBlock(capacity)};
  result.status = Codec().ConvertFrame(src.Data(), &result.consumed, srcFormat,
                                       result.out.Data(), &result.written, dstFormat);
  return result;
}

bool Holds(const Converted& converted, const Bytes& expected) {
  return std::size_t(converted.written) == expected.size() &&
         std::memcmp(converted.out.Data(), expected.data(), expected.size()) == 0;
}

void CheckDecodes(const ExactBlock& stream, QxSdiFormat streamFormat, QxSdiFormat frameFormat,
                  const Bytes& expected) {
  const auto frameBytes = std::size_t(QxSdiUtility::BytesPerFrame(frameFormat));
  const Converted decoded = Convert(stream, streamFormat, frameBytes, frameFormat);
  QX_FUZZ_CHECK(decoded.status == QXAPI_OK);
  QX_FUZZ_CHECK(decoded.consumed == int(stream.Size()));
  QX_FUZZ_CHECK(Holds(decoded, expected));
}

// A stream missing its last bytes does not decode within what is left.
void CheckTruncatedIsRefused(const ExactBlock& stream, QxSdiFormat streamFormat,
                             QxSdiFormat frameFormat, std::size_t missing) {
  const std::size_t kept = stream.Size() - 1 - missing % stream.Size();
  if (kept == 0) return;
  const Converted cut = Convert(ExactBlock(stream.Data(), kept), streamFormat,
                                std::size_t(QxSdiUtility::BytesPerFrame(frameFormat)), frameFormat);
  QX_FUZZ_CHECK(cut.status == QXAPI_E_INVALID_SRC);
}

// 16-bit words and 10-bit packed samples are the same frame.
void CheckRepacks(const Symbols& frame, const ExactBlock& src, QxSdiFormat format, bool anyWide) {
  const QxSdiFormat to =
      WithWidth(format, (format & QXAPI_SDIFMT_16BIT) ? QXAPI_SDIFMT_10BIT : QXAPI_SDIFMT_16BIT);
  const Converted repacked = Convert(src, format, std::size_t(QxSdiUtility::BytesPerFrame(to)), to);
  if (anyWide) {
    QX_FUZZ_CHECK(repacked.status == QXAPI_E_INVALID_SRC);
    return;
  }
  QX_FUZZ_CHECK(repacked.status == QXAPI_OK);
  qxtest::SdiFrameBytes(frame, to, Kept().expectedBytes);
  QX_FUZZ_CHECK(Holds(repacked, Kept().expectedBytes));
}

// The frames the stream is decoded into: its own content and width, and, as
// the input asks, 16-bit words and, from an active-video stream, a full frame.
std::vector<QxSdiFormat> DecodeTargets(const RoundTripInput& input, QxSdiFormat format,
                                       bool activeStream) {
  QxSdiFormat target =
      WithContent(format, activeStream ? QXAPI_SDIFMT_ACTIVE_VIDEO : QXAPI_SDIFMT_FULL_FRAME);
  std::vector<QxSdiFormat> targets{target};
  if (activeStream && (input.flags & RoundTripInput::kIntoFullFrame))
    target = WithContent(target, QXAPI_SDIFMT_FULL_FRAME);
  if (input.flags & RoundTripInput::kIntoSixteenBits) target = WithWidth(target, QXAPI_SDIFMT_16BIT);
  if (target != targets.front()) targets.push_back(target);
  return targets;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qxfuzz::KeepErrorOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  qxfuzz::HeaderReader reader(data, size);
  const RoundTripInput input = RoundTripInput::Read(reader);
  const QxSdiFormat format = input.FormatWord();
  Scratch& kept = Kept();
  MakeFrame(input, format, reader.Rest(), reader.RestSize(), kept.frame);
  const Symbols& frame = kept.frame;
  qxtest::SdiFrameBytes(frame, format, kept.bytes);
  const ExactBlock src(kept.bytes.data(), kept.bytes.size());
  // The frame check reports exactly the frames whose timing words decoding
  // will not give back.
  const QxStatus timing = QxSdiUtility::CheckTimingCodes(src.Data(), int(src.Size()), format);
  QX_FUZZ_CHECK(timing == (qxfuzz::SdiTimingWordsAsDecoded(src.Data(), format)
                               ? QXAPI_OK
                               : QXAPI_E_INVALID_FRAME));

  const bool activeStream = IsActive(format) || (input.flags & RoundTripInput::kActiveStream);
  const QxSdiFormat streamFormat =
      WithContent(format, activeStream ? QXAPI_SDIFMT_ACTIVE_VIDEO : QXAPI_SDIFMT_FULL_FRAME) |
      QXAPI_SDIFMT_HUFFMAN;
  const bool anyWide = std::any_of(frame.begin(), frame.end(), [](uint16_t s) { return s > 0x3FF; });
  if (!(format & QXAPI_SDIFMT_8BIT)) CheckRepacks(frame, src, format, anyWide);

  // Room for the longest stream: every code 16 bits, and the start word.
  const Converted compressed = Convert(src, format, 2 * frame.size() + 8, streamFormat);
  if (AnyCodedWide(frame, format, activeStream)) {
    QX_FUZZ_CHECK(compressed.status == QXAPI_E_INVALID_SRC);
    return 0;
  }
  QX_FUZZ_CHECK(compressed.status == QXAPI_OK);
  const ExactBlock stream(compressed.out.Data(), std::size_t(compressed.written));

  // Too small by at least one byte: refused, within the block given.
  const std::size_t shortBy = std::min(stream.Size(), 1 + std::size_t(input.shortfall));
  const std::size_t tooSmall = std::max<std::size_t>(1, stream.Size() - shortBy);
  QX_FUZZ_CHECK(Convert(src, format, tooSmall, streamFormat).status == QXAPI_E_DST_TOO_SMALL);

  const auto targets = DecodeTargets(input, format, activeStream);
  for (QxSdiFormat target : targets) {
    Decoded(frame, format, activeStream, target, kept.expected);
    qxtest::SdiFrameBytes(kept.expected, target, kept.expectedBytes);
    CheckDecodes(stream, streamFormat, target, kept.expectedBytes);
  }
  if (input.flags & RoundTripInput::kTruncate)
    CheckTruncatedIsRefused(stream, streamFormat, targets.front(), input.shortfall);
  return 0;
}
