// Writes the starting corpus of one fuzz target into a folder, from the
// test fixture's generated frames and the shipped sample recording, so that
// no corpus needs to live in the repository:
//   make-fuzz-seeds TARGET FOLDER
// TARGET is one of convert-frame, sdi-round-trip, qxsdi-converter,
// parse-options, pipe-server.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzInputs.h"
#include "sdi/QxSdi.h"
#include "sdi/QxSdiRaster.h"
#include "sdi/QxSdiUtility.h"
#include "testing/SdiFrameFixture.h"
#include "tool/QxsdiFileHeader.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace qxfuzz;
using qxtest::SdiPicture;

constexpr QxSdiFormat kLines[] = {QXAPI_SDIFMT_525_LINES, QXAPI_SDIFMT_625_LINES};
constexpr QxSdiFormat kContents[] = {QXAPI_SDIFMT_FULL_FRAME, QXAPI_SDIFMT_ACTIVE_VIDEO};
constexpr QxSdiFormat kWidths[] = {QXAPI_SDIFMT_8BIT, QXAPI_SDIFMT_10BIT, QXAPI_SDIFMT_16BIT};

class SeedFolder {
 public:
  explicit SeedFolder(std::string folder) : folder_(std::move(folder)) {}

  void Add(const Bytes& input) {
    char name[32];
    std::snprintf(name, sizeof name, "/input-%03d", count_++);
    std::ofstream out(folder_ + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    if (!out) failed_ = true;
  }
  void Fail() { failed_ = true; }
  bool Failed() const { return failed_; }

 private:
  std::string folder_;
  int count_ = 0;
  bool failed_ = false;
};

// Every uncompressed format the codec knows.
template <class Visit> void ForEachFormat(Visit visit) {
  for (QxSdiFormat lines : kLines)
    for (QxSdiFormat content : kContents)
      for (QxSdiFormat width : kWidths) visit(lines | content | width);
}

QxSdiFormat WithWidth(QxSdiFormat format, QxSdiFormat width) {
  return (format & ~QXAPI_SDIFMT_WIDTH_MASK) | width;
}

Bytes Compress(const Bytes& frame, QxSdiFormat format, QxSdiFormat streamFormat) {
  static QxSdi codec;
  Bytes stream(frame.size() * 2 + 8);
  int srcBytes = int(frame.size());
  int dstBytes = int(stream.size());
  if (codec.ConvertFrame(frame.data(), &srcBytes, format, stream.data(), &dstBytes, streamFormat) !=
      QXAPI_OK)
    return {};
  stream.resize(std::size_t(dstBytes));
  return stream;
}

Bytes FirstBytes(const Bytes& bytes, std::size_t count) {
  return Bytes(bytes.begin(), bytes.begin() + long(std::min(count, bytes.size())));
}

void ConvertFrameSeeds(SeedFolder& seeds) {
  ForEachFormat([&](QxSdiFormat format) {
    const Bytes frame = qxtest::MakeSdiFrame(format, SdiPicture::Bars);
    const QxSdiFormat stream = format | QXAPI_SDIFMT_HUFFMAN;
    const uint8_t relative = ConvertFrameInput::kSrcRelative | ConvertFrameInput::kDstRelative;
    // Compressing: the payload is repeated up to the frame size.
    seeds.Add(ConvertFrameInput{format, stream, 0, 0, relative}.Encode(FirstBytes(frame, 16384)));
    if (format & QXAPI_SDIFMT_FULL_FRAME) {
      const QxSdiFormat active = (stream & ~QXAPI_SDIFMT_FULL_FRAME) | QXAPI_SDIFMT_ACTIVE_VIDEO;
      seeds.Add(ConvertFrameInput{format, active, 0, 0, relative}.Encode(FirstBytes(frame, 16384)));
    }
    // Decompressing a whole stream, into its own width and into 16 bits.
    const Bytes compressed = Compress(frame, format, stream);
    const ConvertFrameInput decode{stream, format, int32_t(compressed.size()), 0,
                                   ConvertFrameInput::kDstRelative};
    seeds.Add(decode.Encode(compressed));
    ConvertFrameInput wide = decode;
    wide.dstFormat = WithWidth(format, QXAPI_SDIFMT_16BIT);
    if (!(format & QXAPI_SDIFMT_16BIT)) seeds.Add(wide.Encode(compressed));
    // Repacking.
    const QxSdiFormat other = (format & QXAPI_SDIFMT_16BIT) ? WithWidth(format, QXAPI_SDIFMT_10BIT)
                                                            : WithWidth(format, QXAPI_SDIFMT_16BIT);
    if (!(format & QXAPI_SDIFMT_8BIT))
      seeds.Add(ConvertFrameInput{format, other, 0, 0, relative}.Encode(FirstBytes(frame, 16384)));
  });
  seeds.Add(ConvertFrameInput{}.Encode({}));
}

// One line of the picture, as the round trip reads its payload: a byte a
// sample for 8-bit frames, else 16-bit little-endian words.
Bytes PictureLine(QxSdiFormat format, SdiPicture picture) {
  const std::vector<uint16_t> symbols = qxtest::SdiFrameSymbols(format, picture);
  const QxSdiRaster& raster = QxSdiRaster::Of(format);
  const std::size_t words = (format & QXAPI_SDIFMT_ACTIVE_VIDEO)
                                ? QxSdiRaster::kActiveLineWords
                                : std::size_t(raster.WordsPerLine());
  const std::vector<uint16_t> line(symbols.begin() + long(100 * words),
                                   symbols.begin() + long(101 * words));
  return qxtest::SdiFrameBytes(line, WithWidth(format, (format & QXAPI_SDIFMT_8BIT)
                                                           ? QXAPI_SDIFMT_8BIT
                                                           : QXAPI_SDIFMT_16BIT));
}

void RoundTripSeeds(SeedFolder& seeds) {
  for (uint8_t format = 0; format < 12; ++format) {
    RoundTripInput input{format, 0, 0};
    const QxSdiFormat word = input.FormatWord();
    seeds.Add(input.Encode(PictureLine(word, SdiPicture::Bars)));
    input.flags = RoundTripInput::kKeepTimingWords | RoundTripInput::kActiveStream |
                  RoundTripInput::kIntoSixteenBits | RoundTripInput::kIntoFullFrame |
                  RoundTripInput::kTruncate;
    input.shortfall = 1000;
    seeds.Add(input.Encode(PictureLine(word, SdiPicture::Natural)));
  }
  RoundTripInput wide{8, RoundTripInput::kWideValues, 0};
  seeds.Add(wide.Encode({0xFF, 0xFF, 0x00, 0x02}));
}

Bytes Recording(QxSdiFormat format, uint16_t dataFormat, const Bytes& frames, uint32_t count) {
  QxsdiFileHeader header;
  header.Magic = QxsdiFileHeader::kMagic;
  header.VidStd = (format & QXAPI_SDIFMT_625_LINES) ? 1 : 2;  // 625I50 or 525I59.94
  header.DataFormat = dataFormat;
  header.FrameSize = uint32_t(QxSdiUtility::BytesPerFrame(format));
  header.NumFrames = count;
  const auto bytes = header.EncodeVersion1();
  Bytes file(bytes.begin(), bytes.end());
  file.insert(file.end(), frames.begin(), frames.end());
  return file;
}

void ConverterSeeds(SeedFolder& seeds) {
  std::ifstream sample(QX_SAMPLES_DIR "/bars-525-8bit.qxsdi", std::ios::binary);
  const Bytes file{std::istreambuf_iterator<char>(sample), std::istreambuf_iterator<char>()};
  if (file.empty()) seeds.Fail();
  seeds.Add(ConverterInput{0}.Encode(file));
  seeds.Add(ConverterInput{ConverterInput::kUncompress}.Encode(file));

  const std::pair<QxSdiFormat, uint16_t> kinds[] = {
      {QXAPI_SDIFMT_525_LINES | QXAPI_SDIFMT_8BIT, 0x0001},
      {QXAPI_SDIFMT_625_LINES | QXAPI_SDIFMT_10BIT, 0x0081},
      {QXAPI_SDIFMT_525_LINES | QXAPI_SDIFMT_16BIT, 0x0101},
  };
  for (const auto& [lines, dataFormat] : kinds) {
    const QxSdiFormat format = lines | QXAPI_SDIFMT_FULL_FRAME;
    const Bytes frame = qxtest::MakeSdiFrame(format, SdiPicture::Gradient);
    seeds.Add(ConverterInput{ConverterInput::kCompress}.Encode(Recording(format, dataFormat, frame, 1)));
    const Bytes stream = Compress(frame, format, format | QXAPI_SDIFMT_HUFFMAN);
    const uint16_t compressed = dataFormat | QXSDI_FMT_HUFFMAN;
    seeds.Add(ConverterInput{0}.Encode(Recording(format, compressed, stream, 1)));
    Bytes two = stream;
    two.insert(two.end(), stream.begin(), stream.end());
    seeds.Add(ConverterInput{ConverterInput::kUncompress}.Encode(
        Recording(format, compressed, two, QxsdiFileHeader::kUnknown)));
  }
  // A frame and a piece, behind a version 0 header.
  const QxSdiFormat format = QXAPI_SDIFMT_525_LINES | QXAPI_SDIFMT_FULL_FRAME | QXAPI_SDIFMT_8BIT;
  Bytes frame = qxtest::MakeSdiFrame(format, SdiPicture::Flat);
  frame.resize(frame.size() + 1000, 0x80);
  Bytes old = Recording(format, 0x0001, frame, 1);
  old[12] = 0;
  old.erase(old.begin() + QxsdiFileHeader::kBaseBytes, old.begin() + QxsdiFileHeader::kVersion1Bytes);
  seeds.Add(ConverterInput{ConverterInput::kCompress}.Encode(old));
}

void OptionSeeds(SeedFolder& seeds) {
  const std::vector<std::vector<std::string>> lines = {
      {"-s", "-t", "hello", "input"},
      {"-n", "42", "-mode", "best", "-r", "0.25", "-size", "123", "file"},
      {"/n", "-10", "--", "-s", "after"},
      {"-size", "99999999999999999999", "-n", "0x1F"},
      {"-r", "1e400", "-mode", "fast", "a", "b"},
      {"-unknown", "\xff\xfe"},
      {"-t"},
  };
  for (const auto& line : lines) {
    Bytes arguments;
    for (const std::string& argument : line) {
      if (!arguments.empty()) arguments.push_back(0);
      arguments.insert(arguments.end(), argument.begin(), argument.end());
    }
    seeds.Add(arguments);
  }
}

Bytes Message(std::size_t length, uint8_t fill) {
  Bytes bytes;
  AppendLe(bytes, uint32_t(length), 4);
  bytes.resize(bytes.size() + length, fill);
  return bytes;
}

void PipeSeeds(SeedFolder& seeds) {
  const uint8_t open = 1;
  Bytes three{open};
  for (const Bytes& message : {Message(5, 'a'), Message(0, 0), Message(100, 'b')})
    three.insert(three.end(), message.begin(), message.end());
  seeds.Add(PipeStreamInput{32767, 12, 0}.Encode(three));
  seeds.Add(PipeStreamInput{2, 3, PipeStreamInput::kByteMode}.Encode(three));

  // Longer than the receiver's limit, read in pieces of 64 KiB.
  Bytes longer{open};
  Append(longer, Message(200000, 'c'));
  seeds.Add(PipeStreamInput{32767, 15, 0}.Encode(longer));
  seeds.Add(PipeStreamInput{32767, 15, 64}.Encode(longer));  // a 64 KiB limit

  // Left unfinished: a length beyond what follows, the largest one included.
  Bytes cut{open};
  Append(cut, Message(3, 'd'));
  AppendLe(cut, 1000, 4);
  cut.insert(cut.end(), 10, 'e');
  seeds.Add(PipeStreamInput{100, 4, 0}.Encode(cut));
  Bytes huge{open};
  AppendLe(huge, 0xFFFFFFFF, 4);
  huge.insert(huge.end(), 64, 'f');
  seeds.Add(PipeStreamInput{100, 4, 0}.Encode(huge));

  // Clients that do not connect: one that waits, one that asks for what is
  // not there, one that says nothing.
  seeds.Add(PipeStreamInput{100, 4, 0}.Encode({2, 0x55}));
  seeds.Add(PipeStreamInput{100, 4, 0}.Encode({7}));
  seeds.Add(PipeStreamInput{100, 4, 0}.Encode({}));
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-fuzz-seeds TARGET FOLDER\n");
    return 2;
  }
  const std::string target = argv[1];
  SeedFolder seeds(argv[2]);
  if (target == "convert-frame") {
    ConvertFrameSeeds(seeds);
  } else if (target == "sdi-round-trip") {
    RoundTripSeeds(seeds);
  } else if (target == "qxsdi-converter") {
    ConverterSeeds(seeds);
  } else if (target == "parse-options") {
    OptionSeeds(seeds);
  } else if (target == "pipe-server") {
    PipeSeeds(seeds);
  } else {
    std::fprintf(stderr, "make-fuzz-seeds: unknown target '%s'\n", target.c_str());
    return 2;
  }
  if (seeds.Failed()) {
    std::fprintf(stderr, "make-fuzz-seeds: cannot make the seeds of %s in %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
