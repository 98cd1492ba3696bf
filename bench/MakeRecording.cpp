// Writes an uncompressed .qxsdi recording of generated frames, for the
// conversion benchmark and for making the shipped sample:
//   make-recording OUT FRAMES 525|625 8|10|16 flat|bars|gradient|noise|natural
// Every frame gets its own variant, so noise and natural pictures change from
// frame to frame as in a real recording.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testing/SdiFrameFixture.h"

namespace {

struct Picture {
  const char* name;
  qxtest::SdiPicture picture;
};

const Picture kPictures[] = {
    {"flat", qxtest::SdiPicture::Flat},   {"bars", qxtest::SdiPicture::Bars},
    {"gradient", qxtest::SdiPicture::Gradient}, {"noise", qxtest::SdiPicture::Noise},
    {"natural", qxtest::SdiPicture::Natural},
};

void Put(std::string& to, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) to += static_cast<char>(value >> (8 * i));
}

int Usage() {
  std::fprintf(stderr,
               "usage: make-recording OUT FRAMES 525|625 8|10|16 "
               "flat|bars|gradient|noise|natural\n");
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 6) return Usage();
  const long frames = std::strtol(argv[2], nullptr, 10);
  const std::string lines = argv[3];
  const std::string width = argv[4];
  const Picture* picture = nullptr;
  for (const Picture& p : kPictures) {
    if (std::strcmp(argv[5], p.name) == 0) picture = &p;
  }
  if (frames < 0 || (lines != "525" && lines != "625") || picture == nullptr ||
      (width != "8" && width != "10" && width != "16")) {
    return Usage();
  }

  QxSdiFormat format = QXAPI_SDIFMT_FULL_FRAME;
  format |= lines == "525" ? QXAPI_SDIFMT_525_LINES : QXAPI_SDIFMT_625_LINES;
  uint16_t dataFormat = 1;  // full frames
  if (width == "8") {
    format |= QXAPI_SDIFMT_8BIT;
  } else if (width == "10") {
    format |= QXAPI_SDIFMT_10BIT;
    dataFormat |= 0x80;
  } else {
    format |= QXAPI_SDIFMT_16BIT;
    dataFormat |= 0x100;
  }
  const uint32_t frameBytes =
      static_cast<uint32_t>(qxtest::MakeSdiFrame(format, qxtest::SdiPicture::Flat).size());

  std::string header = "Quovix.qxsdi";
  Put(header, 1, 1);                    // version
  Put(header, lines == "625" ? 1 : 2, 1);  // video standard: 625I50 or 525I59.94
  Put(header, dataFormat, 2);
  Put(header, frameBytes, 4);
  Put(header, static_cast<uint32_t>(frames), 4);

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  for (long i = 0; i < frames && out; ++i) {
    std::vector<uint8_t> frame =
        qxtest::MakeSdiFrame(format, picture->picture, static_cast<uint32_t>(i + 1));
    out.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "make-recording: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
