// The .qxsdi reader and conversion driver, in process, on arbitrary files in
// either direction. Whatever the file holds, the run must end with an exit
// code and leave the input as it was. When it succeeds, the output's header
// must count the frames the output holds, and converting the output back
// must give the input again: the same frames, except for what the stream
// does not carry (timing words and padding, which decoding writes anew), and,
// from a compressed input, the same streams, except for the unused bits at
// the end of a stream's last word.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInputs.h"
#include "fuzz/SdiFrameModel.h"
#include "sdi/QxSdi.h"
#include "sdi/QxSdiUtility.h"
#include "tool/QxsdiConverter.h"
#include "tool/QxsdiFileHeader.h"
#include "tool/options/QxOptionParser.h"

// The option parser that the converter's file names go through wants the
// program's table; the converter itself has no options.
QxOptionValue UnusedOption;
QxOption OptionTable[] = {QxOption(L"x", &UnusedOption, false, L"Unused")};
const int OptionTableSize = 1;

namespace {

using Bytes = std::vector<uint8_t>;

// The files of one run, in a folder of their own under $TMPDIR.
struct Files {
  std::string folder;
  std::string input;
  std::string output;
  std::string back;
};

Files& Paths() {
  static Files files;
  return files;
}

void RemoveFiles() {
  const Files& files = Paths();
  for (const std::string* name : {&files.input, &files.output, &files.back})
    std::remove(name->c_str());
  rmdir(files.folder.c_str());
}

bool MakeFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qx-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  Files& files = Paths();
  files = {pattern, pattern + "/input.qxsdi", pattern + "/output.qxsdi", pattern + "/back.qxsdi"};
  std::atexit(RemoveFiles);
  return true;
}

void WriteFile(const std::string& name, const uint8_t* data, std::size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  out.close();
  QX_FUZZ_CHECK(out.good());
}

Bytes ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary | std::ios::ate);
  Bytes bytes(std::size_t(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  QX_FUZZ_CHECK(in.good() || bytes.empty());
  return bytes;
}

int Convert(const std::string& from, const std::string& to, bool compress, bool uncompress) {
  QxsdiConverter converter(WidenArgument(from.c_str()), WidenArgument(to.c_str()), compress,
                           uncompress);
  return converter.Run();
}

// A recording the converter wrote: always a version-1 header.
struct Recording {
  QxsdiFileHeader header;
  Bytes frames;
};

Recording Parse(const Bytes& file) {
  QX_FUZZ_CHECK(file.size() >= QxsdiFileHeader::kVersion1Bytes);
  Recording recording;
  recording.header.DecodeBase(file.data());
  recording.header.DecodeVersion1Fields(file.data() + QxsdiFileHeader::kBaseBytes);
  QX_FUZZ_CHECK(recording.header.Magic == QxsdiFileHeader::kMagic);
  QX_FUZZ_CHECK(recording.header.FormatVersion == 1);
  recording.frames.assign(file.begin() + QxsdiFileHeader::kVersion1Bytes, file.end());
  return recording;
}

// The uncompressed frame format a header describes (only headers that the
// converter has accepted get here).
QxSdiFormat FrameFormat(const QxsdiFileHeader& header) {
  QxSdiFormat format = QXAPI_SDIFMT_FULL_FRAME;
  format |= FileVidStdToVidStd(header.VidStd) == QXAPI_VIDSTD_525I59_94 ? QXAPI_SDIFMT_525_LINES
                                                                         : QXAPI_SDIFMT_625_LINES;
  if (header.DataFormat & QXSDI_FMT_10BIT) return format | QXAPI_SDIFMT_10BIT;
  if (header.DataFormat & QXSDI_FMT_16BIT) return format | QXAPI_SDIFMT_16BIT;
  return format | QXAPI_SDIFMT_8BIT;
}

bool IsCompressed(const QxsdiFileHeader& header) { return header.DataFormat & QXSDI_FMT_HUFFMAN; }

// The length of every stream of a compressed recording, found by decoding
// them one after another; they must fill the recording exactly.
std::vector<std::size_t> StreamLengths(const Recording& recording) {
  static QxSdi* const codec = new QxSdi;
  const QxSdiFormat format = FrameFormat(recording.header);
  Bytes frame(std::size_t(QxSdiUtility::BytesPerFrame(format)));
  std::vector<std::size_t> lengths;
  for (std::size_t at = 0; at < recording.frames.size();) {
    int consumed = int(recording.frames.size() - at);
    int written = int(frame.size());
    QX_FUZZ_CHECK(codec->ConvertFrame(recording.frames.data() + at, &consumed,
                                      format | QXAPI_SDIFMT_HUFFMAN, frame.data(), &written,
                                      format) == QXAPI_OK);
    lengths.push_back(std::size_t(consumed));
    at += std::size_t(consumed);
  }
  return lengths;
}

// The header of an uncompressed recording counts the frames it holds. (That
// of a compressed one is checked by converting it back: that run converts
// every stream up to the end of the file, and its own header, checked here,
// must give the same count.)
void CheckCounted(const Recording& recording) {
  if (IsCompressed(recording.header)) return;
  const auto frameBytes = std::size_t(QxSdiUtility::BytesPerFrame(FrameFormat(recording.header)));
  QX_FUZZ_CHECK(recording.frames.size() == std::size_t(recording.header.NumFrames) * frameBytes);
}

// Compressed and back: the input's whole frames, as decoding gives them back.
void CheckFramesCameBack(const Bytes& inputFrames, const Recording& back) {
  const QxSdiFormat format = FrameFormat(back.header);
  const auto frameBytes = std::size_t(QxSdiUtility::BytesPerFrame(format));
  QX_FUZZ_CHECK(inputFrames.size() / frameBytes == back.header.NumFrames);
  for (std::size_t at = 0; at < back.frames.size(); at += frameBytes) {
    const uint8_t* frame = inputFrames.data() + at;
    const Bytes expected = qxfuzz::SdiAsDecoded(frame, format);
    QX_FUZZ_CHECK(std::memcmp(back.frames.data() + at, expected.data(), frameBytes) == 0);
    // The frames whose timing words come back otherwise are the ones the
    // converter warns of.
    const QxStatus timing = QxSdiUtility::CheckTimingCodes(frame, int(frameBytes), format);
    QX_FUZZ_CHECK(timing == (qxfuzz::SdiTimingWordsAsDecoded(frame, format)
                                 ? QXAPI_OK
                                 : QXAPI_E_INVALID_FRAME));
    // And a frame the converter warns of for neither reason comes back byte
    // for byte; one with padding other than zero does not.
    const QxStatus padding = QxSdiUtility::CheckPadding(frame, int(frameBytes), format);
    const bool same = std::memcmp(back.frames.data() + at, frame, frameBytes) == 0;
    if (timing == QXAPI_OK) QX_FUZZ_CHECK(same == (padding == QXAPI_OK));
  }
}

// Decompressed and back: the same streams, but for bits after the last code
// of each.
void CheckStreamsCameBack(const Bytes& inputFrames, const Recording& back) {
  QX_FUZZ_CHECK(back.frames.size() == inputFrames.size());
  std::size_t at = 0;
  for (std::size_t length : StreamLengths(back)) {
    QX_FUZZ_CHECK(qxfuzz::SdiSameStream(back.frames.data() + at, inputFrames.data() + at, length));
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qxfuzz::KeepErrorOutput();
  if (!MakeFolder()) qxfuzz::Fail(__FILE__, __LINE__, "no folder for the files of a run");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using qxfuzz::ConverterInput;
  qxfuzz::HeaderReader reader(data, size);
  const ConverterInput options = ConverterInput::Read(reader);
  const bool compress = options.flags & ConverterInput::kCompress;
  const bool uncompress = options.flags & ConverterInput::kUncompress;
  const Files& files = Paths();
  const Bytes input(reader.Rest(), reader.Rest() + reader.RestSize());
  WriteFile(files.input, input.data(), input.size());

  const int result = Convert(files.input, files.output, compress, uncompress);
  QX_FUZZ_CHECK(result == 0 || result == 1);
  QX_FUZZ_CHECK(ReadFile(files.input) == input);
  if (result != 0) return 0;

  const Recording output = Parse(ReadFile(files.output));
  CheckCounted(output);
  QX_FUZZ_CHECK(Convert(files.output, files.back, !compress, false) == 0);
  const Recording back = Parse(ReadFile(files.back));
  CheckCounted(back);
  // The input's own header is 16 or 24 bytes; its frames follow.
  QxsdiFileHeader inputHeader;
  inputHeader.DecodeBase(input.data());
  QX_FUZZ_CHECK(back.header.NumFrames == output.header.NumFrames);
  QX_FUZZ_CHECK(back.header.VidStd == inputHeader.VidStd);
  QX_FUZZ_CHECK(back.header.DataFormat == inputHeader.DataFormat);
  const std::size_t headerBytes = inputHeader.FormatVersion == 1 ? QxsdiFileHeader::kVersion1Bytes
                                                                 : QxsdiFileHeader::kBaseBytes;
  const Bytes inputFrames(input.begin() + long(headerBytes), input.end());
  if (compress)
    CheckFramesCameBack(inputFrames, back);
  else
    CheckStreamsCameBack(inputFrames, back);
  return 0;
}
