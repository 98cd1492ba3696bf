// End-to-end tests: run the built Quillet on recordings generated here and
// check its output files, its two output streams and its exit code.
#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sdi/QxSdi.h"
#include "testing/RunProgram.h"
#include "testing/SdiFrameFixture.h"
#include "xp/QxStatus.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qxtest::SdiPicture;

const std::string kBanner =
    "Quillet v1.0.0 - .qxsdi convert utility\n"
    "Converts SD-SDI recordings between uncompressed and losslessly compressed frames\n";
const std::string kUsage =
    "\nUsage:\n"
    "    Quillet [-c|-u] -o [out_file] [in_file]\n"
    "\n"
    "   -c         Compress file\n\n"
    "   -u         Uncompress file\n\n"
    "   -o         Output filename\n\n"
    "   -?         Show help\n\n";

constexpr uint8_t kVidStd625 = 1;
constexpr uint8_t kVidStd525 = 2;
constexpr uint16_t kFullFrame = 0x0001;
constexpr uint16_t k10Bit = 0x0080;
constexpr uint16_t k16Bit = 0x0100;
constexpr uint16_t kCompressed = 0x0200;
constexpr uint32_t kUnknown = 0xFFFFFFFF;

using RunResult = qxtest::ProgramOutput;

struct Header {
  std::string magic;
  int version = -1;
  int vidStd = -1;
  uint32_t dataFormat = 0;
  uint32_t frameSize = 0;
  uint32_t numFrames = 0;
};

// Names in these tests are UTF-8, also on platforms whose file names are not.
std::filesystem::path FsPath(const std::string& utf8) { return std::filesystem::u8path(utf8); }

Bytes ReadFile(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(FsPath(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

uint32_t Load32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

Bytes MakeHeader(int version, uint8_t vidStd, uint16_t dataFormat, uint32_t frameSize = kUnknown,
                 uint32_t numFrames = kUnknown) {
  const std::string magic = "Quovix.qxsdi";
  Bytes header(magic.begin(), magic.end());
  header.push_back(static_cast<uint8_t>(version));
  header.push_back(vidStd);
  header.push_back(static_cast<uint8_t>(dataFormat));
  header.push_back(static_cast<uint8_t>(dataFormat >> 8));
  if (version == 1) {
    for (uint32_t field : {frameSize, numFrames}) {
      for (int i = 0; i < 4; ++i) header.push_back(static_cast<uint8_t>(field >> (8 * i)));
    }
  }
  return header;
}

Header ParseHeader(const Bytes& file) {
  Header h;
  if (file.size() < 24) return h;
  h.magic.assign(file.begin(), file.begin() + 12);
  h.version = file[12];
  h.vidStd = file[13];
  h.dataFormat = file[14] | file[15] << 8;
  h.frameSize = Load32(file, 16);
  h.numFrames = Load32(file, 20);
  return h;
}

Bytes Body(const Bytes& file, std::size_t headerBytes = 24) {
  return file.size() < headerBytes ? Bytes{} : Bytes(file.begin() + headerBytes, file.end());
}

// One frame as the codec itself compresses it.
Bytes Compress(const Bytes& frame, QxSdiFormat format) {
  QxSdi codec;
  Bytes out(8 << 20);
  int srcBytes = static_cast<int>(frame.size());
  int dstBytes = static_cast<int>(out.size());
  EXPECT_EQ(codec.ConvertFrame(frame.data(), &srcBytes, format, out.data(), &dstBytes,
                               format | QXAPI_SDIFMT_HUFFMAN),
            QXAPI_OK);
  out.resize(static_cast<std::size_t>(dstBytes));
  return out;
}

// How one kind of recording is described in the file and to the codec.
struct Layout {
  const char* name;
  uint8_t vidStd;
  uint16_t dataFormat;
  QxSdiFormat sdiFormat;
  uint32_t frameBytes;
};

constexpr QxSdiFormat kFull525 = QXAPI_SDIFMT_FULL_FRAME | QXAPI_SDIFMT_525_LINES;
constexpr QxSdiFormat kFull625 = QXAPI_SDIFMT_FULL_FRAME | QXAPI_SDIFMT_625_LINES;

const Layout kLayouts[] = {
    {"525 8-bit", kVidStd525, kFullFrame, kFull525 | QXAPI_SDIFMT_8BIT, 900900},
    {"525 10-bit", kVidStd525, kFullFrame | k10Bit, kFull525 | QXAPI_SDIFMT_10BIT, 1126128},
    {"525 16-bit", kVidStd525, kFullFrame | k16Bit, kFull525 | QXAPI_SDIFMT_16BIT, 1801800},
    {"625 8-bit", kVidStd625, kFullFrame, kFull625 | QXAPI_SDIFMT_8BIT, 1080000},
    {"625 10-bit", kVidStd625, kFullFrame | k10Bit, kFull625 | QXAPI_SDIFMT_10BIT, 1350000},
    {"625 16-bit", kVidStd625, kFullFrame | k16Bit, kFull625 | QXAPI_SDIFMT_16BIT, 2160000},
};
const Layout& k525Bit8 = kLayouts[0];
const Layout& k625Bit10 = kLayouts[4];
const Layout& k625Bit16 = kLayouts[5];

Bytes Frame(const Layout& layout, SdiPicture picture, uint32_t variant) {
  Bytes frame = qxtest::MakeSdiFrame(layout.sdiFormat, picture, variant);
  EXPECT_EQ(frame.size(), layout.frameBytes);
  return frame;
}

class QuilletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    std::random_device random;
    for (int tries = 0; dir_.empty() && tries < 100; ++tries) {
      const std::filesystem::path dir = temp / ("quillet." + std::to_string(random()));
      if (std::filesystem::create_directory(dir)) dir_ = dir.u8string();
    }
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(FsPath(dir_)); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Runs Quillet in the test's folder with these arguments, its two streams
  // captured in files. File names are given relative to that folder: an
  // argument that begins with "/" would be an option.
  // With merged set, both streams go to one file, read into out.
  RunResult Run(const std::vector<std::string>& args, bool merged = false) const {
    return qxtest::RunProgram(QUILLET_PATH, args, dir_, merged);
  }

  // Runs a conversion that must succeed and checks its output streams.
  void Convert(const std::vector<std::string>& args, int frames, const std::string& err = "") {
    RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kBanner + "Succesfully converted " + std::to_string(frames) + " frames\n");
    EXPECT_EQ(r.err, err);
  }

  // Runs a conversion that must fail with this error text.
  void ConvertFails(const std::vector<std::string>& args, const std::string& err) {
    RunResult r = Run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, err);
  }

  bool Exists(const std::string& name) const { return std::filesystem::exists(FsPath(Path(name))); }

  std::string dir_;
};

TEST_F(QuilletTest, OptionChecksShowTheUsage) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {{}, 0, "Invalid option: output file not specified\n"},
      {{"-c", "-u", "-?"}, 0, "Invalid option: -c and -u are mutually exclusive\n"},
      {{"-?", "-o", "out", "in"}, 0, ""},
      {{"/?"}, 0, ""},
      {{"-o", "out"}, 0, "Invalid option: input file not specified\n"},
      {{"-o", "out", "in1", "in2"}, 0, "Too many options specified\n"},
      {{"-x", "-o", "out", "in"}, 1, "Unknown command-line option (-x) encountered\n"},
      {{"-cu"}, 1, "Unknown command-line option (-cu) encountered\n"},
      {{"in", "-o"}, 1, "Missing argument for command-line option: -o\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, kBanner + kUsage);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(Exists("out"));
}

TEST_F(QuilletTest, MessagesKeepTheirPlaceBetweenTheOtherLines) {
  RunResult r = Run({"-o", "out"}, true);
  EXPECT_EQ(r.out, kBanner + "Invalid option: input file not specified\n" + kUsage);
  r = Run({"-c", "-o", "out", "missing"}, true);
  EXPECT_EQ(r.out, kBanner + "Failed to open input file\n");
}

TEST_F(QuilletTest, BadHeadersAreRefusedBeforeTheOutputIsCreated) {
  struct Case {
    const char* what;
    Bytes input;
    const char* option;
    std::string err;
  };
  Bytes badMagic = MakeHeader(1, kVidStd625, kFullFrame);
  badMagic[11] = 'j';
  Bytes badMagicStart = MakeHeader(0, kVidStd625, kFullFrame);
  badMagicStart[0] = 'q';
  const Bytes v1 = MakeHeader(1, kVidStd625, kFullFrame);
  const Case cases[] = {
      {"15 bytes", Bytes(v1.begin(), v1.begin() + 15), "-c", "Error reading input file\n"},
      {"v1 cut short", Bytes(v1.begin(), v1.begin() + 20), "-c", "Error reading input file\n"},
      {"magic end", badMagic, "-c", "Magic code incorrect: not an .qxsdi file?\n"},
      {"magic start", badMagicStart, "-u", "Magic code incorrect: not an .qxsdi file?\n"},
      {"version 2", MakeHeader(2, kVidStd625, kFullFrame), "-c",
       "Unsupported .qxsdi file format version\n"},
      {"standard 0", MakeHeader(1, 0, kFullFrame), "-c", "Unknown video standard\n"},
      {"standard 22", MakeHeader(0, 22, kFullFrame), "-c", "Unknown video standard\n"},
      {"standard 3", MakeHeader(1, 3, kFullFrame), "-c",
       "Unsupported video standard in input file: QXAPI_VIDSTD_720P23_98\n"
       "Only 525I59.94 and 625I50 are supported\n"},
      {"standard 14", MakeHeader(1, 14, kFullFrame), "",
       "Unsupported video standard in input file: QXAPI_VIDSTD_1080P30\n"
       "Only 525I59.94 and 625I50 are supported\n"},
      {"active video", MakeHeader(1, kVidStd525, 0x0002), "-c",
       "Invalid data format: only full frames are supported\n"},
      {"no content", MakeHeader(1, kVidStd525, k10Bit), "-c",
       "Invalid data format: only full frames are supported\n"},
      {"-c on compressed", MakeHeader(1, kVidStd625, kFullFrame | kCompressed), "-c",
       "-c specified but input file is already huffman compressed\n"},
      {"-u on uncompressed", MakeHeader(0, kVidStd525, kFullFrame | k16Bit), "-u",
       "-u specified but input file is already uncompressed\n"},
      {"no direction on uncompressed", MakeHeader(1, kVidStd525, kFullFrame, kUnknown, 0), "",
       "Input file is already uncompressed: use -c to compress it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("in"), c.input);
    std::vector<std::string> args{"-o", "out", "in"};
    if (*c.option != '\0') args.insert(args.begin(), c.option);
    ConvertFails(args, c.err);
    EXPECT_FALSE(Exists("out"));
  }
}

TEST_F(QuilletTest, InputThatCannotBeReadIsRefused) {
  ConvertFails({"-c", "-o", "out", "missing"}, "Failed to open input file\n");
  // A folder opens on POSIX systems and then fails to read; Windows does not
  // open it at all.
  std::filesystem::create_directory(FsPath(Path("dir")));
  const RunResult r = Run({"-c", "-o", "out", "dir"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err == "Error reading input file\n" || r.err == "Failed to open input file\n")
      << r.err;
  EXPECT_FALSE(Exists("out"));
}

TEST_F(QuilletTest, OutputThatIsTheInputIsRefusedWithoutTouchingIt) {
  Bytes input = MakeHeader(1, kVidStd525, kFullFrame);
  Append(input, Bytes(1000, 0x55));
  WriteFile(Path("in"), input);
  std::filesystem::create_hard_link(FsPath(Path("in")), FsPath(Path("hardlink")));
  std::vector<std::string> outputs{"in", Path("in"), "./in", "hardlink"};
  std::error_code noSymlink;  // Windows lets only some users make symbolic links
  std::filesystem::create_symlink(FsPath(Path("in")), FsPath(Path("symlink")), noSymlink);
  if (!noSymlink) outputs.push_back("symlink");
  for (const std::string& output : outputs) {
    SCOPED_TRACE(output);
    ConvertFails({"-c", "-o", output, "in"},
                 "Output file is the same file as the input file\n");
    EXPECT_EQ(ReadFile(Path("in")), input);
  }
  ConvertFails({"-c", "-o", "no/such/dir", "in"}, "Failed to open output file\n");
}

TEST_F(QuilletTest, RoundTripOfEveryLineCountAndWidth) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const Bytes frame1 = Frame(layout, SdiPicture::Bars, 1);
    const Bytes frame2 = Frame(layout, SdiPicture::Natural, 2);
    // Bits of DataFormat that the converter does not know travel unchanged;
    // version-0 and version-1 inputs alike give version-1 outputs.
    const uint16_t dataFormat = layout.dataFormat | 0x4400;
    const int version = layout.vidStd == kVidStd525 ? 0 : 1;
    Bytes input = MakeHeader(version, layout.vidStd, dataFormat, layout.frameBytes, 2);
    Append(input, frame1);
    Append(input, frame2);
    WriteFile(Path("in"), input);

    Convert({"-c", "-o", "packed", "in"}, 2);
    const Bytes packed = ReadFile(Path("packed"));
    Header h = ParseHeader(packed);
    EXPECT_EQ(h.magic, "Quovix.qxsdi");
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.vidStd, layout.vidStd);
    EXPECT_EQ(h.dataFormat, dataFormat | kCompressed);
    EXPECT_EQ(h.frameSize, kUnknown);
    EXPECT_EQ(h.numFrames, 2u);
    Bytes expected = Compress(frame1, layout.sdiFormat);
    Append(expected, Compress(frame2, layout.sdiFormat));
    EXPECT_TRUE(Body(packed) == expected);

    Convert({"-u", "-o", "unpacked", "packed"}, 2);
    const Bytes unpacked = ReadFile(Path("unpacked"));
    h = ParseHeader(unpacked);
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.vidStd, layout.vidStd);
    EXPECT_EQ(h.dataFormat, dataFormat);
    EXPECT_EQ(h.frameSize, layout.frameBytes);
    EXPECT_EQ(h.numFrames, 2u);
    EXPECT_TRUE(Body(unpacked) == Body(input, version == 0 ? 16 : 24));
  }
}

TEST_F(QuilletTest, BothWidthFlagsMeanTenBitSamples) {
  const Layout& layout = kLayouts[1];  // 525 10-bit
  const Bytes frame = Frame(layout, SdiPicture::Bars, 1);
  Bytes input = MakeHeader(1, kVidStd525, kFullFrame | k10Bit | k16Bit);
  Append(input, frame);
  WriteFile(Path("in"), input);
  Convert({"-c", "-o", "out", "in"}, 1);
  const Bytes out = ReadFile(Path("out"));
  EXPECT_EQ(ParseHeader(out).dataFormat, kFullFrame | k10Bit | k16Bit | kCompressed);
  EXPECT_TRUE(Body(out) == Compress(frame, layout.sdiFormat));
}

TEST_F(QuilletTest, WithoutDirectionARunDecompressesButRecordsNoFrameSize) {
  const Bytes frame = Frame(k525Bit8, SdiPicture::Gradient, 1);
  Bytes input = MakeHeader(1, kVidStd525, kFullFrame | kCompressed);
  Append(input, Compress(frame, k525Bit8.sdiFormat));
  WriteFile(Path("in"), input);
  Convert({"-o", "out", "in"}, 1);
  const Bytes out = ReadFile(Path("out"));
  EXPECT_EQ(ParseHeader(out).dataFormat, kFullFrame);
  EXPECT_EQ(ParseHeader(out).frameSize, kUnknown);
  EXPECT_EQ(ParseHeader(out).numFrames, 1u);
  EXPECT_TRUE(Body(out) == frame);
}

TEST_F(QuilletTest, UncompressedInputWithoutDirectionIsRefusedBeforeTheOutputIsTouched) {
  Bytes input = MakeHeader(1, kVidStd625, kFullFrame | k10Bit);
  Append(input, Frame(k625Bit10, SdiPicture::Flat, 1));
  WriteFile(Path("in"), input);
  const Bytes before(1000, 0x77);
  WriteFile(Path("out"), before);
  ConvertFails({"-o", "out", "in"}, "Input file is already uncompressed: use -c to compress it\n");
  EXPECT_EQ(ReadFile(Path("out")), before);
}

TEST_F(QuilletTest, HeaderOnlyInputGivesHeaderOnlyOutput) {
  WriteFile(Path("plain"), MakeHeader(0, kVidStd625, kFullFrame | k16Bit));
  Convert({"-c", "-o", "out", "plain"}, 0);
  Header h = ParseHeader(ReadFile(Path("out")));
  EXPECT_EQ(ReadFile(Path("out")).size(), 24u);
  EXPECT_EQ(h.dataFormat, kFullFrame | k16Bit | kCompressed);
  EXPECT_EQ(h.numFrames, 0u);

  WriteFile(Path("packed"), MakeHeader(1, kVidStd525, kFullFrame | kCompressed, kUnknown, 0));
  Convert({"-u", "-o", "out", "packed"}, 0);
  h = ParseHeader(ReadFile(Path("out")));
  EXPECT_EQ(ReadFile(Path("out")).size(), 24u);
  EXPECT_EQ(h.dataFormat, kFullFrame);
  EXPECT_EQ(h.frameSize, kUnknown);
  EXPECT_EQ(h.numFrames, 0u);
}

TEST_F(QuilletTest, TrailingPartialFrameIsDroppedWithAWarning) {
  const Bytes frame = Frame(k525Bit8, SdiPicture::Bars, 1);
  Bytes input = MakeHeader(1, kVidStd525, kFullFrame);
  Append(input, frame);
  Append(input, Bytes(frame.begin(), frame.begin() + 1000));
  WriteFile(Path("in"), input);
  Convert({"-c", "-o", "out", "in"}, 1,
          "Warning: incomplete last frame, 1000 trailing bytes dropped\n");
  const Bytes out = ReadFile(Path("out"));
  EXPECT_EQ(ParseHeader(out).numFrames, 1u);
  EXPECT_TRUE(Body(out) == Compress(frame, k525Bit8.sdiFormat));
}

TEST_F(QuilletTest, FramesTheHeaderCountsButTheFileLacksAreWarnedOf) {
  const Layout& layout = k525Bit8;
  const Bytes frame = Frame(layout, SdiPicture::Bars, 1);
  const Bytes packed = Compress(frame, layout.sdiFormat);
  struct Case {
    const char* what;
    uint16_t dataFormat;
    uint32_t declared;
    std::vector<const Bytes*> frames;
    std::string warning;
  } cases[] = {
      {"compressed, cut after one frame of three",
       kFullFrame | kCompressed,
       3,
       {&packed},
       "Warning: the input header gives 3 frames, but the file holds only 1\n"},
      {"compressed, a header alone",
       kFullFrame | kCompressed,
       2,
       {},
       "Warning: the input header gives 2 frames, but the file holds only 0\n"},
      {"uncompressed, two frames of five",
       kFullFrame,
       5,
       {&frame, &frame},
       "Warning: the input header gives 5 frames, but the file holds only 2\n"},
      {"as many frames as counted", kFullFrame, 2, {&frame, &frame}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes input = MakeHeader(1, layout.vidStd, c.dataFormat, kUnknown, c.declared);
    Bytes converted;
    for (const Bytes* f : c.frames) {
      Append(input, *f);
      Append(converted, f == &frame ? packed : frame);
    }
    WriteFile(Path("in"), input);
    const int frames = static_cast<int>(c.frames.size());
    Convert({(c.dataFormat & kCompressed) ? "-u" : "-c", "-o", "out", "in"}, frames, c.warning);
    const Bytes out = ReadFile(Path("out"));
    EXPECT_EQ(ParseHeader(out).numFrames, static_cast<uint32_t>(frames));
    EXPECT_TRUE(Body(out) == converted);
  }
}

TEST_F(QuilletTest, FramesWithOtherTimingCodesCompressWithAWarning) {
  // The stream carries no timing codes: these frames come back with the
  // standard ones, which the warning says, and the run still succeeds.
  const Layout& layout = k625Bit10;
  auto withOtherCode = [&](uint32_t variant, std::size_t symbol, uint16_t value) {
    auto symbols = qxtest::SdiFrameSymbols(layout.sdiFormat, SdiPicture::Natural, variant);
    symbols[symbol] = value;
    return qxtest::SdiFrameBytes(symbols, layout.sdiFormat);
  };
  const Bytes shiftedField =
      withOtherCode(2, 100 * 1728 + 3, 0x3C4);  // an EAV of field 2 in field 1
  const Bytes brokenPreamble = withOtherCode(4, 624 * 1728 + 284 + 1, 0x004);  // the last SAV
  struct Case {
    std::vector<const Bytes*> odd;  // by frame, null for a standard one
    std::string warning;
  } cases[] = {
      {{nullptr, &shiftedField, nullptr, &brokenPreamble},
       "Warning: 2 frames (the first is frame 2) have EAV/SAV timing words other than the "
       "standard ones; decompression will regenerate them\n"},
      {{nullptr, nullptr, nullptr, &brokenPreamble},
       "Warning: 1 frame (frame 4) has EAV/SAV timing words other than the standard ones; "
       "decompression will regenerate them\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    Bytes input = MakeHeader(1, layout.vidStd, layout.dataFormat);
    Bytes standard;
    for (uint32_t variant = 1; variant <= c.odd.size(); ++variant) {
      const Bytes frame = Frame(layout, SdiPicture::Natural, variant);
      Append(input, c.odd[variant - 1] ? *c.odd[variant - 1] : frame);
      Append(standard, frame);
    }
    WriteFile(Path("in"), input);
    Convert({"-c", "-o", "packed", "in"}, 4, c.warning);
    Convert({"-u", "-o", "back", "packed"}, 4);
    EXPECT_TRUE(Body(ReadFile(Path("back"))) == standard);
  }
}

TEST_F(QuilletTest, TenBitFramesWithOtherPaddingCompressWithAWarning) {
  // A 525-line 10-bit frame ends in three bytes of zero padding, which the
  // stream does not carry: set, they come back as zeros, which the warning
  // says, and the run still succeeds.
  const Layout& layout = kLayouts[1];
  const Bytes frame = Frame(layout, SdiPicture::Natural, 1);
  Bytes padded = frame;
  padded.back() = 0x5A;
  Bytes input = MakeHeader(1, layout.vidStd, layout.dataFormat);
  Append(input, frame);
  Append(input, padded);
  Append(input, padded);
  WriteFile(Path("in"), input);
  Convert({"-c", "-o", "packed", "in"}, 3,
          "Warning: 2 frames (the first is frame 2) have padding bytes other than zero after the "
          "last sample; decompression will write zeros there\n");
  Convert({"-u", "-o", "back", "packed"}, 3);
  Bytes standard;
  for (int i = 0; i < 3; ++i) Append(standard, frame);
  EXPECT_TRUE(Body(ReadFile(Path("back"))) == standard);
}

TEST_F(QuilletTest, CompressedFrameThatDoesNotDecodeStopsTheRunWithAnError) {
  const Layout& layout = k625Bit10;
  std::vector<Bytes> frames, packed;
  for (uint32_t variant = 1; variant <= 3; ++variant) {
    frames.push_back(Frame(layout, SdiPicture::Natural, variant));
    packed.push_back(Compress(frames.back(), layout.sdiFormat));
  }
  const Bytes header = MakeHeader(1, layout.vidStd, layout.dataFormat | kCompressed);

  Bytes cutShort = header;  // the last frame ends before its stream does
  Append(cutShort, packed[0]);
  Append(cutShort, Bytes(packed[1].begin(), packed[1].end() - 8));
  Bytes damaged = header;  // the middle frame has lost its start marker
  Append(damaged, packed[0]);
  Append(damaged, Bytes(4, 0));
  Append(damaged, Bytes(packed[1].begin() + 4, packed[1].end()));
  Append(damaged, packed[2]);

  for (const Bytes* input : {&cutShort, &damaged}) {
    WriteFile(Path("in"), *input);
    ConvertFails({"-u", "-o", "out", "in"},
                 "Failed to convert frame 2: QXAPI_E_INVALID_SRC\n");
    // The frames before it are kept, in a file whose header counts them.
    const Bytes out = ReadFile(Path("out"));
    EXPECT_EQ(ParseHeader(out).numFrames, 1u);
    EXPECT_EQ(ParseHeader(out).frameSize, layout.frameBytes);
    EXPECT_TRUE(Body(out) == frames[0]);
  }
}

TEST_F(QuilletTest, FrameTheCodecRefusesStopsCompressionWithAnError) {
  const Layout& layout = k625Bit16;
  const Bytes frame = Frame(layout, SdiPicture::Bars, 1);
  Bytes bad = frame;
  bad[2000] = 0xFF;  // a 16-bit word beyond the 10 bits of a sample
  bad[2001] = 0xFF;
  Bytes input = MakeHeader(1, layout.vidStd, layout.dataFormat);
  Append(input, frame);
  Append(input, bad);
  Append(input, frame);
  WriteFile(Path("in"), input);
  ConvertFails({"-c", "-o", "out", "in"}, "Failed to convert frame 2: QXAPI_E_INVALID_SRC\n");
  const Bytes out = ReadFile(Path("out"));
  EXPECT_EQ(ParseHeader(out).numFrames, 1u);
  EXPECT_TRUE(Body(out) == Compress(frame, layout.sdiFormat));
}

TEST_F(QuilletTest, RecordingLongerThanTheBuffersRoundTrips) {
  // Noise barely compresses: six 16-bit frames are over 8 MiB either way, so
  // both directions refill the input buffer in the middle of the recording.
  const Layout& layout = k625Bit16;
  Bytes input = MakeHeader(1, layout.vidStd, layout.dataFormat);
  for (uint32_t variant = 1; variant <= 6; ++variant) Append(input, Frame(layout, SdiPicture::Noise, variant));
  WriteFile(Path("in"), input);
  Convert({"-c", "-o", "packed", "in"}, 6);
  EXPECT_GT(ReadFile(Path("packed")).size(), 8u << 20);
  Convert({"-u", "-o", "out", "packed"}, 6);
  EXPECT_TRUE(Body(ReadFile(Path("out"))) == Body(input));
}

TEST_F(QuilletTest, FileNamesReachTheFileSystemUnchanged) {
  // Characters of more than one code page: on Windows no ANSI code page holds
  // them all, so they reach the program only through its wide command line.
  const std::string name = "r\xc3\xa9sum\xc3\xa9 \xe4\xb8\xad.qxsdi";  // "résumé 中.qxsdi"
  const Bytes frame = Frame(k525Bit8, SdiPicture::Flat, 1);
  Bytes input = MakeHeader(1, kVidStd525, kFullFrame);
  Append(input, frame);
  WriteFile(Path(name), input);
  Convert({"-c", "-o", "packed " + name, "--", Path(name)}, 1);  // "--": the path may start with "/"
  Convert({"-u", "-o", "back", "packed " + name}, 1);
  EXPECT_TRUE(Body(ReadFile(Path("back"))) == frame);
}

TEST_F(QuilletTest, FileNamesThatAreNotTextReachTheFileSystemAsTheirBytes) {
  if (!qxtest::FileNamesAreBytes()) GTEST_SKIP() << "file names are text here";
  const std::string latin1 = "\xe9t\xe9.qxsdi";  // not valid UTF-8
  const Bytes frame = Frame(k525Bit8, SdiPicture::Flat, 1);
  Bytes input = MakeHeader(1, kVidStd525, kFullFrame);
  Append(input, frame);
  WriteFile(Path("in"), input);
  Convert({"-c", "-o", Path(latin1), "in"}, 1);
  Convert({"-u", "-o", "back", latin1}, 1);
  EXPECT_TRUE(Body(ReadFile(Path("back"))) == frame);
}

#ifdef __linux__
// Faults of the system around the converter that a test can bring about on
// Linux: a full device, files and folders it may not use, an input cut
// short while it is read, a file size limit. Each run must end with one
// error line and exit code 1, and leave the input as it was. CI runs these
// as root, whom permissions do not stop: the runs that need them drop the
// capabilities that override them.
constexpr int kWaitMs = 60000;
constexpr int kSetupFailed = 125;  // exit code of a child that could not be set up

class QuilletFaultTest : public QuilletTest {
 protected:
  // Starts Quillet in the test's folder, its streams in ".stdout" and
  // ".stderr"; setup runs in the child before the program (only calls that
  // are safe between fork and exec).
  pid_t Start(const std::vector<std::string>& args, const std::function<void()>& setup) const {
    std::vector<std::string> words{QUILLET_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    const std::string outPath = dir_ + "/.stdout";
    const std::string errPath = dir_ + "/.stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(dir_.c_str()) != 0) {
        _exit(kSetupFailed);
      }
      if (setup) setup();
      execv(argv[0], argv.data());
      _exit(kSetupFailed);
    }
    return pid;
  }

  // Waits for the child, at most kWaitMs; one that has not ended by then is
  // killed and the run fails.
  RunResult Finish(pid_t pid) const {
    RunResult result;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd ready{pidfd, POLLIN, 0};
    const bool ended = pidfd >= 0 && poll(&ready, 1, kWaitMs) == 1;
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (pidfd >= 0) close(pidfd);
    EXPECT_TRUE(ended) << "Quillet did not end within " << kWaitMs << " ms";
    if (ended && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    EXPECT_NE(result.exitCode, kSetupFailed) << "the child could not be set up";
    const Bytes out = ReadFile(Path(".stdout"));
    const Bytes err = ReadFile(Path(".stderr"));
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
  }

  RunResult RunWith(const std::vector<std::string>& args,
                    const std::function<void()>& setup) const {
    return Finish(Start(args, setup));
  }

  static void ExpectOneErrorLine(const RunResult& r, const std::string& err) {
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, err);
  }

  // A recording of two frames in "in"; returns its bytes.
  Bytes WriteInput() const {
    Bytes input = MakeHeader(1, kVidStd525, kFullFrame, k525Bit8.frameBytes, 2);
    Append(input, Frame(k525Bit8, SdiPicture::Bars, 1));
    Append(input, Frame(k525Bit8, SdiPicture::Natural, 2));
    WriteFile(Path("in"), input);
    return input;
  }
};

// Root passes every permission check; without these two capabilities it
// meets the file modes as their owner does. They go from the bounding set,
// which exec would otherwise grant a root program in full, and from the
// other sets. Runs in the child, between fork and exec.
void WithoutPermissionOverride() {
  if (geteuid() != 0) return;  // the modes apply anyway
  const int caps[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) _exit(kSetupFailed);
  for (int cap : caps) {
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) _exit(kSetupFailed);
    const uint32_t bit = 1u << cap;  // both lie in the first word
    data[0].effective &= ~bit;
    data[0].permitted &= ~bit;
    data[0].inheritable &= ~bit;
  }
  if (syscall(SYS_capset, &header, data) != 0) _exit(kSetupFailed);
}

TEST_F(QuilletFaultTest, OutputOnAFullDevice) {
  const Bytes input = WriteInput();
  ExpectOneErrorLine(RunWith({"-c", "-o", "/dev/full", "in"}, nullptr),
                     "Error writing output file: No space left on device\n");
  EXPECT_EQ(ReadFile(Path("in")), input);
}

TEST_F(QuilletFaultTest, FilesAndFoldersItMayNotUse) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    const char* restricted;
    fs::perms perms;
    const char* output;
    std::string err;
  } cases[] = {
      {"unreadable input", "in", fs::perms::none, "out", "Failed to open input file\n"},
      {"output folder without write permission", "folder",
       fs::perms::owner_read | fs::perms::owner_exec, "folder/out", "Failed to open output file\n"},
  };
  const Bytes input = WriteInput();
  fs::create_directory(FsPath(Path("folder")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path restricted = FsPath(Path(c.restricted));
    fs::permissions(restricted, c.perms);
    const RunResult r = RunWith({"-c", "-o", c.output, "in"}, WithoutPermissionOverride);
    fs::permissions(restricted, fs::perms::owner_all);
    ExpectOneErrorLine(r, c.err);
    EXPECT_FALSE(Exists(c.output));
    EXPECT_EQ(ReadFile(Path("in")), input);
  }
}

TEST_F(QuilletFaultTest, InputCutShortWhileItIsRead) {
  // A sparse recording of a thousand frames of zeros: far more than a run
  // gets through before the cut, which comes as soon as Quillet has read the
  // header (the first access to the file after opening it and taking its
  // size).
  const Layout& layout = k525Bit8;
  const std::string in = Path("in");
  const Bytes header = MakeHeader(1, layout.vidStd, layout.dataFormat);
  WriteFile(in, header);
  std::filesystem::resize_file(FsPath(in), header.size() + 1000u * layout.frameBytes);
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, in.c_str(), IN_ACCESS), 0);
  const pid_t pid = Start({"-c", "-o", "out", "in"}, nullptr);
  pollfd access{watch, POLLIN, 0};
  EXPECT_EQ(poll(&access, 1, kWaitMs), 1) << "Quillet did not read its input";
  const std::size_t cut = header.size() + layout.frameBytes * 3 / 2;
  std::filesystem::resize_file(FsPath(in), cut);
  const RunResult r = Finish(pid);
  close(watch);
  ExpectOneErrorLine(r, "Error reading input file: it became shorter while it was read\n");
  Bytes left = header;
  left.resize(cut, 0);
  EXPECT_TRUE(ReadFile(in) == left);
}

TEST_F(QuilletFaultTest, WriteThatFailsPartwayLeavesTheFrameCountUnknown) {
  // A file size limit lets the header and the first frame through and stops
  // the second one in the middle; the header must not then be rewritten as
  // if the frames written were the recording.
  const Bytes input = WriteInput();
  const Bytes first = Compress(Frame(k525Bit8, SdiPicture::Bars, 1), k525Bit8.sdiFormat);
  const Bytes second = Compress(Frame(k525Bit8, SdiPicture::Natural, 2), k525Bit8.sdiFormat);
  const rlim_t limit = 24 + first.size() + second.size() / 2;
  const RunResult r = RunWith({"-c", "-o", "out", "in"}, [limit] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;  // a write past the limit then fails with EFBIG
    const rlimit size{limit, limit};
    if (sigaction(SIGXFSZ, &ignore, nullptr) != 0 || setrlimit(RLIMIT_FSIZE, &size) != 0) {
      _exit(kSetupFailed);
    }
  });
  ExpectOneErrorLine(r, "Error writing output file: File too large\n");
  const Bytes out = ReadFile(Path("out"));
  EXPECT_EQ(out.size(), limit);
  EXPECT_EQ(ParseHeader(out).magic, "Quovix.qxsdi");
  EXPECT_EQ(ParseHeader(out).numFrames, kUnknown);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin() + 24));
  EXPECT_EQ(ReadFile(Path("in")), input);
}
#endif  // __linux__

}  // namespace
