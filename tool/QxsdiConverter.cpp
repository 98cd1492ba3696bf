#include "tool/QxsdiConverter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "sdi/QxSdiFormat.h"
#include "sdi/QxSdiUtility.h"
#include "xp/QxStatus.h"

namespace {

constexpr std::size_t kBufferBytes = 8 * 1024 * 1024;
// The input buffer is topped up whenever less than this is waiting, so that
// the next frame is always whole in it before the end of the file: an
// uncompressed frame is at most 2,160,000 bytes and a compressed one at most
// 2,150,004.
constexpr std::size_t kRefillBelow = kBufferBytes / 2;

}  // namespace

QxsdiConverter::QxsdiConverter(std::wstring inputName, std::wstring outputName, bool compress,
                               bool uncompress)
    : inputName_(std::move(inputName)),
      outputName_(std::move(outputName)),
      compress_(compress),
      uncompress_(uncompress) {}

QxsdiConverter::~QxsdiConverter() = default;

int QxsdiConverter::Run() {
  if (!ReadHeader() || !CheckHeader()) return 1;
  ChooseFormats();
  if (!Allocate() || !OpenOutput()) return 1;
  Step end = ConvertFrames();
  if (end == Step::WriteFailed) return 1;  // the header keeps NumFrames "unknown"
  if (end == Step::Complete) WarnOfWhatIsMissing();
  // After a refusal or a read error the frames converted so far are kept,
  // with a header that counts them.
  if (!Finish() || end == Step::Failed) return 1;
  std::printf("Succesfully converted %u frames\n", frames_);
  return 0;
}

bool QxsdiConverter::ReadHeader() {
  if (!input_.OpenRead(inputName_)) return Fail("Failed to open input file\n");
  uint8_t bytes[QxsdiFileHeader::kVersion1Bytes];
  const std::size_t base = QxsdiFileHeader::kBaseBytes;
  const std::size_t rest = QxsdiFileHeader::kVersion1Bytes - base;
  if (input_.Read(bytes, base) != base) return Fail("Error reading input file\n");
  header_.DecodeBase(bytes);
  if (header_.Magic != QxsdiFileHeader::kMagic) {
    return Fail("Magic code incorrect: not an .qxsdi file?\n");
  }
  if (header_.FormatVersion == 1) {
    if (input_.Read(bytes + base, rest) != rest) return Fail("Error reading input file\n");
    header_.DecodeVersion1Fields(bytes + base);
    declaredFrames_ = header_.NumFrames;
  } else if (header_.FormatVersion != 0) {
    return Fail("Unsupported .qxsdi file format version\n");
  }
  return true;
}

bool QxsdiConverter::CheckHeader() {
  const int32_t vidStd = FileVidStdToVidStd(header_.VidStd);
  if (vidStd == QXAPI_VIDSTD_UNKNOWN) return Fail("Unknown video standard\n");
  if (vidStd != QXAPI_VIDSTD_525I59_94 && vidStd != QXAPI_VIDSTD_625I50) {
    std::fprintf(stderr, "Unsupported video standard in input file: %s\n", GetVidStdName(vidStd));
    return Fail("Only 525I59.94 and 625I50 are supported\n");
  }
  if ((header_.DataFormat & QXSDI_FMT_CONTENT_MASK) != QXSDI_FMT_FULL_FRAME) {
    return Fail("Invalid data format: only full frames are supported\n");
  }
  const bool compressed = (header_.DataFormat & QXSDI_FMT_HUFFMAN) != 0;
  if (compressed && compress_) {
    return Fail("-c specified but input file is already huffman compressed\n");
  }
  if (!compressed && uncompress_) {
    return Fail("-u specified but input file is already uncompressed\n");
  }
  // Without -c the run decompresses, which an uncompressed file cannot be;
  // say so before the output name's file is truncated.
  if (!compressed && !compress_)
    return Fail("Input file is already uncompressed: use -c to compress it\n");
  return true;
}

void QxsdiConverter::ChooseFormats() {
  const bool is525 = FileVidStdToVidStd(header_.VidStd) == QXAPI_VIDSTD_525I59_94;
  QxSdiFormat format = QXAPI_SDIFMT_FULL_FRAME;
  format |= is525 ? QXAPI_SDIFMT_525_LINES : QXAPI_SDIFMT_625_LINES;
  if (header_.DataFormat & QXSDI_FMT_10BIT) {
    format |= QXAPI_SDIFMT_10BIT;
  } else if (header_.DataFormat & QXSDI_FMT_16BIT) {
    format |= QXAPI_SDIFMT_16BIT;
  } else {
    format |= QXAPI_SDIFMT_8BIT;
  }
  frameBytes_ = static_cast<uint32_t>(QxSdiUtility::BytesPerFrame(format));
  // A compressed word keeps the width of the samples that were compressed.
  srcFormat_ = compress_ ? format : format | QXAPI_SDIFMT_HUFFMAN;
  dstFormat_ = compress_ ? format | QXAPI_SDIFMT_HUFFMAN : format;
  // A stream is at most 2 bytes a sample and 4 more. The encoder clears its
  // capacity beyond the stream, so room up to that bound (rounded up to whole
  // 64-bit words) instead of the whole output buffer saves clearing some
  // 6 MB a frame; the stream written is the same.
  const std::size_t worstStream = 2 * std::size_t(QxSdiUtility::SymbolsPerFrame(format)) + 4;
  compressCapacity_ = static_cast<int>(std::min(kBufferBytes, (worstStream + 7) & ~std::size_t{7}));
}

// Done before the output is opened, so that no output is left behind when
// memory is short.
bool QxsdiConverter::Allocate() {
  inBuffer_.reset(new (std::nothrow) uint8_t[kBufferBytes]());
  outBuffer_.reset(new (std::nothrow) uint8_t[kBufferBytes]());
  try {
    codec_ = std::make_unique<QxSdi>();
  } catch (const std::bad_alloc&) {
  }
  if (!inBuffer_ || !outBuffer_ || !codec_) return Fail("Not enough memory to convert\n");
  return true;
}

bool QxsdiConverter::OpenOutput() {
  // Opening the output truncates it: were it the input, the recording would
  // be gone before a byte of it was read.
  if (input_.IsSameFile(outputName_)) return Fail("Output file is the same file as the input file\n");
  if (!output_.OpenWrite(outputName_)) return Fail("Failed to open output file\n");
  header_.Magic = QxsdiFileHeader::kMagic;
  header_.FormatVersion = 1;
  header_.DataFormat ^= QXSDI_FMT_HUFFMAN;
  header_.FrameSize = QxsdiFileHeader::kUnknown;
  header_.NumFrames = QxsdiFileHeader::kUnknown;  // until the last frame is written
  const auto bytes = header_.EncodeVersion1();
  if (!output_.Write(bytes.data(), bytes.size())) {
    return ReportIoError("Error writing output file", output_);
  }
  return true;
}

QxsdiConverter::Step QxsdiConverter::ConvertFrames() {
  for (;;) {
    if (!FillInput()) return Step::Failed;
    const std::size_t available = held_ - start_;
    if (available == 0) return Step::Complete;
    if (compress_ && available < frameBytes_) {  // only at the end of the file
      std::fprintf(stderr, "Warning: incomplete last frame, %zu trailing bytes dropped\n",
                   available);
      return Step::Complete;
    }
    const Step step = ConvertOneFrame(available);
    if (step != Step::Continue) return step;
  }
}

// Tops the input buffer up when less than kRefillBelow bytes wait. False,
// reported, when the input cannot be read or ends before the size it had
// when it was opened: what a file cut short meanwhile still holds would
// otherwise convert as if it were the whole recording.
bool QxsdiConverter::FillInput() {
  if (inputEnded_ || held_ - start_ >= kRefillBelow) return true;
  held_ -= start_;
  std::memmove(inBuffer_.get(), inBuffer_.get() + start_, held_);
  start_ = 0;
  const std::size_t wanted = kBufferBytes - held_;
  const std::size_t got = input_.Read(inBuffer_.get() + held_, wanted);
  held_ += got;
  inputEnded_ = got < wanted;
  if (input_.ReadFailed()) return ReportIoError("Error reading input file", input_);
  if (inputEnded_ && input_.ReadLessThanItsSize()) {
    return Fail("Error reading input file: it became shorter while it was read\n");
  }
  return true;
}

QxsdiConverter::Step QxsdiConverter::ConvertOneFrame(std::size_t available) {
  int srcBytes = static_cast<int>(compress_ ? frameBytes_ : available);
  int dstBytes = compress_ ? compressCapacity_ : static_cast<int>(kBufferBytes);
  QxStatus status = codec_->ConvertFrame(inBuffer_.get() + start_, &srcBytes, srcFormat_,
                                         outBuffer_.get(), &dstBytes, dstFormat_);
  // A frame that consumed nothing would be converted again and again.
  if (status == QXAPI_OK && srcBytes <= 0) status = QXAPI_E_INVALID_SRC;
  if (status != QXAPI_OK) {
    std::fprintf(stderr, "Failed to convert frame %u: %s\n", frames_ + 1, QxStatusName(status));
    return Step::Failed;
  }
  if (uncompress_) header_.FrameSize = static_cast<uint32_t>(dstBytes);
  if (compress_) NoteWhatWillNotComeBack(inBuffer_.get() + start_);
  start_ += static_cast<std::size_t>(srcBytes);
  if (!output_.Write(outBuffer_.get(), static_cast<std::size_t>(dstBytes))) {
    ReportIoError("Error writing output file", output_);
    return Step::WriteFailed;
  }
  ++frames_;
  return Step::Continue;
}

// The stream carries neither the timing codes nor the padding of a 10-bit
// frame: decompression writes the standard codes and zero padding, so a frame
// with others (shifted or damaged, or from equipment that sets them
// otherwise) compresses but does not come back byte for byte. Counted, not
// refused: receivers regenerate these codes anyway, and padding is no picture.
void QxsdiConverter::NoteWhatWillNotComeBack(const uint8_t* frame) {
  const int bytes = static_cast<int>(frameBytes_);
  if (QxSdiUtility::CheckTimingCodes(frame, bytes, srcFormat_) != QXAPI_OK) {
    otherTimingCodes_.Add(frames_ + 1);
  }
  if (QxSdiUtility::CheckPadding(frame, bytes, srcFormat_) != QXAPI_OK) {
    otherPadding_.Add(frames_ + 1);
  }
}

namespace {

// One warning line for the frames of a tally, if any: "1 frame (frame K) has
// WHAT; OUTCOME" or "N frames (the first is frame K) have WHAT; OUTCOME".
template <typename Tally>
void WarnOfFrames(const Tally& tally, const char* what, const char* outcome) {
  if (tally.count == 1) {
    std::fprintf(stderr, "Warning: 1 frame (frame %u) has %s; %s\n", tally.first, what, outcome);
  } else if (tally.count > 1) {
    std::fprintf(stderr, "Warning: %u frames (the first is frame %u) have %s; %s\n", tally.count,
                 tally.first, what, outcome);
  }
}

}  // namespace

void QxsdiConverter::WarnOfWhatIsMissing() const {
  if (declaredFrames_ != QxsdiFileHeader::kUnknown && frames_ < declaredFrames_) {
    std::fprintf(stderr, "Warning: the input header gives %u frames, but the file holds only %u\n",
                 declaredFrames_, frames_);
  }
  WarnOfFrames(otherTimingCodes_, "EAV/SAV timing words other than the standard ones",
               "decompression will regenerate them");
  WarnOfFrames(otherPadding_, "padding bytes other than zero after the last sample",
               "decompression will write zeros there");
}

bool QxsdiConverter::Finish() {
  header_.NumFrames = frames_;
  const auto bytes = header_.EncodeVersion1();
  if (!output_.SeekToStart()) return ReportIoError("Error seeking output file", output_);
  if (!output_.Write(bytes.data(), bytes.size())) {
    return ReportIoError("Error writing output file", output_);
  }
  if (!output_.Close()) return ReportIoError("Error closing output file", output_);
  if (!input_.Close()) return ReportIoError("Error closing input file", input_);
  return true;
}

bool QxsdiConverter::Fail(const char* message) {
  std::fputs(message, stderr);
  return false;
}

bool QxsdiConverter::ReportIoError(const char* what, const QxFile& file) {
  std::fprintf(stderr, "%s: %s\n", what, std::strerror(file.Error()));
  return false;
}
