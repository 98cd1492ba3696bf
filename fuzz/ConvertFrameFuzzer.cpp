// QxSdi::ConvertFrame on arbitrary format words, counts and bytes, in every
// direction: compressing, decompressing and repacking. Whatever it is given,
// the codec must stay inside the buffers it is told of, answer with one of
// its documented statuses, and keep what it promises about the counts and
// the destination.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/ExactBlock.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInputs.h"
#include "fuzz/SdiFrameModel.h"
#include "sdi/QxSdi.h"
#include "sdi/QxSdiBytes.h"
#include "sdi/QxSdiUtility.h"

namespace {

using qxfuzz::ExactBlock;

// Beyond any frame or stream, so every size the codec looks at is reachable.
constexpr int64_t kMaxBuffer = 4 << 20;
// What the destination holds where nothing has been written.
constexpr uint8_t kUnwritten = 0xA5;

QxSdi& Codec() {
  static QxSdi* const codec = new QxSdi;  // its tables are built once
  return *codec;
}

bool IsCompressed(QxSdiFormat format) { return (format & QXAPI_SDIFMT_HUFFMAN) != 0; }

// The size a relative count is measured from: the frame size, or for a
// compressed word the bound on its stream (two bytes a sample and the start
// word); 0 for a word without geometry.
int64_t BaseBytes(QxSdiFormat format) {
  if (IsCompressed(format)) {
    const int symbols = QxSdiUtility::SymbolsPerFrame(format);
    return symbols < 0 ? 0 : 2 * int64_t(symbols) + 4;
  }
  return std::max(QxSdiUtility::BytesPerFrame(format), 0);
}

int32_t Count(int32_t count, bool relative, QxSdiFormat format) {
  const int64_t bytes = relative ? BaseBytes(format) + count : count;
  return int32_t(std::min(bytes, kMaxBuffer));
}

std::size_t BufferSize(int32_t count) { return count > 0 ? std::size_t(count) : 0; }

// A block of exactly count bytes holding the payload, repeated (zeros
// without one).
ExactBlock MakeSource(int32_t count, const uint8_t* payload, std::size_t size) {
  ExactBlock block(BufferSize(count));
  if (size == 0) std::memset(block.Data(), 0, block.Size());
  for (std::size_t at = 0; size > 0 && at < block.Size(); at += size)
    std::memcpy(block.Data() + at, payload, std::min(size, block.Size() - at));
  return block;
}

bool AllAre(const uint8_t* bytes, std::size_t from, std::size_t to, uint8_t value) {
  return std::all_of(bytes + from, bytes + to, [value](uint8_t b) { return b == value; });
}

bool KnownStatus(QxStatus status) {
  switch (status) {
    case QXAPI_OK:
    case QXAPI_E_INVALID_FORMAT:
    case QXAPI_E_INVALID_SRC:
    case QXAPI_E_DST_TOO_SMALL:
    case QXAPI_E_INVALID_BUF:
    case QXAPI_E_OUT_OF_MEMORY:
    case QXAPI_E_INVALID_SIZE:
    case QXAPI_E_INVALID_FRAME:
      return true;
    default:
      return false;
  }
}

void CheckCompressed(const uint8_t* dst, int written, int capacity, QxSdiFormat dstFormat) {
  QX_FUZZ_CHECK(written % 4 == 0);
  QX_FUZZ_CHECK(written <= 2 * QxSdiUtility::SymbolsPerFrame(dstFormat) + 4);
  QX_FUZZ_CHECK((qxsdi::LoadLe<uint32_t>(dst) & 0x3FFFF) == 0x3FFFF);  // the start marker
  // The rest of the capacity is cleared, as documented.
  QX_FUZZ_CHECK(AllAre(dst, std::size_t(written), std::size_t(capacity), 0));
}

// The decoders refuse a stream that decodes to a sample outside the range,
// so encoding what one gave gives its stream back, but for the bits after
// the last code, and in no more room than the stream took. (A stream of 8-bit
// samples decoded into 16-bit words is on another scale, and not tried.)
void CheckEncodesBack(const uint8_t* stream, int consumed, QxSdiFormat streamFormat,
                      const uint8_t* frame, int frameBytes, QxSdiFormat frameFormat) {
  if ((streamFormat & QXAPI_SDIFMT_8BIT) && !(frameFormat & QXAPI_SDIFMT_8BIT)) return;
  const QxSdiFormat again =
      (streamFormat & ~QXAPI_SDIFMT_WIDTH_MASK) | (frameFormat & QXAPI_SDIFMT_WIDTH_MASK);
  const ExactBlock out{std::size_t(consumed)};
  int written = consumed;
  QX_FUZZ_CHECK(Codec().ConvertFrame(frame, &frameBytes, frameFormat, out.Data(), &written,
                                     again) == QXAPI_OK);
  QX_FUZZ_CHECK(written == consumed);
  QX_FUZZ_CHECK(qxfuzz::SdiSameStream(out.Data(), stream, std::size_t(consumed)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qxfuzz::KeepErrorOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using qxfuzz::ConvertFrameInput;
  qxfuzz::HeaderReader reader(data, size);
  const ConvertFrameInput input = ConvertFrameInput::Read(reader);
  const int32_t srcCount =
      Count(input.srcCount, input.flags & ConvertFrameInput::kSrcRelative, input.srcFormat);
  const int32_t dstCount =
      Count(input.dstCount, input.flags & ConvertFrameInput::kDstRelative, input.dstFormat);

  const ExactBlock src = MakeSource(srcCount, reader.Rest(), reader.RestSize());
  const ExactBlock dst(BufferSize(dstCount));
  const std::size_t capacity = dst.Size();
  std::memset(dst.Data(), kUnwritten, capacity);

  int srcBytes = srcCount;
  int dstBytes = dstCount;
  const QxStatus status = Codec().ConvertFrame(
      (input.flags & ConvertFrameInput::kSrcNull) ? nullptr : src.Data(), &srcBytes,
      input.srcFormat, (input.flags & ConvertFrameInput::kDstNull) ? nullptr : dst.Data(),
      &dstBytes, input.dstFormat);

  QX_FUZZ_CHECK(KnownStatus(status));
  const bool compress = IsCompressed(input.dstFormat);
  const bool decompress = !compress && IsCompressed(input.srcFormat);
  const int frameBytes = QxSdiUtility::BytesPerFrame(input.dstFormat);
  if (!compress && frameBytes > 0 && std::size_t(frameBytes) < capacity) {
    // A frame is written up to its size and never beyond, whatever the outcome.
    QX_FUZZ_CHECK(AllAre(dst.Data(), std::size_t(frameBytes), capacity, kUnwritten));
  }
  if (status != QXAPI_OK) {
    QX_FUZZ_CHECK(srcBytes == srcCount && dstBytes == dstCount);
    // Refused on the arguments alone, before any coding.
    if (status == QXAPI_E_INVALID_FORMAT || status == QXAPI_E_INVALID_BUF)
      QX_FUZZ_CHECK(AllAre(dst.Data(), 0, capacity, kUnwritten));
    return 0;
  }

  QX_FUZZ_CHECK(dstBytes > 0 && dstBytes <= dstCount);
  if (compress) {
    QX_FUZZ_CHECK(srcBytes == srcCount);
    CheckCompressed(dst.Data(), dstBytes, dstCount, input.dstFormat);
  } else if (decompress) {
    QX_FUZZ_CHECK(srcBytes > 0 && srcBytes <= srcCount && srcBytes % 4 == 0);
    QX_FUZZ_CHECK(dstBytes == frameBytes);
    CheckEncodesBack(src.Data(), srcBytes, input.srcFormat, dst.Data(), dstBytes, input.dstFormat);
  } else {
    QX_FUZZ_CHECK(srcBytes == srcCount);
    QX_FUZZ_CHECK(dstBytes == frameBytes);
  }
  return 0;
}
