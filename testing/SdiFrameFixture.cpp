#include "testing/SdiFrameFixture.h"

#include <algorithm>

// Deliberately independent of the codec's own line tables: the fixture is the
// reference the codec is tested against.
namespace qxtest {
namespace {

constexpr uint16_t kBlackC = 512;
constexpr uint16_t kBlackY = 64;
constexpr int kActiveWords = 1440;

struct Raster {
  int lines;
  int hblankWords;
  int field2Start;
  int blank[3][2]; // inclusive ranges of vertical-blanking lines

  bool IsVBlank(int line) const {
    for (const auto& range : blank)
      if (line >= range[0] && line <= range[1])
        return true;
    return false;
  }
  int ActiveLines() const {
    int n = 0;
    for (int j = 0; j < lines; ++j)
      n += IsVBlank(j) ? 0 : 1;
    return n;
  }
};

const Raster k525 = {525, 268, 262, {{0, 15}, {260, 278}, {522, 524}}};
const Raster k625 = {625, 280, 312, {{0, 21}, {310, 334}, {623, 624}}};

uint16_t Xyz(const Raster& raster, int line, bool eav) {
  const int f = line >= raster.field2Start;
  const int v = raster.IsVBlank(line);
  const int h = eav;
  const int p3 = v ^ h, p2 = f ^ h, p1 = f ^ v, p0 = f ^ v ^ h;
  return static_cast<uint16_t>(0x200 | f << 8 | v << 7 | h << 6 | p3 << 5 | p2 << 4 | p1 << 3 |
                               p0 << 2);
}

class Random {
public:
  explicit Random(uint32_t variant) : state_(variant ? variant : 0x9E3779B9u) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  int Between(int lo, int hi) { return lo + static_cast<int>(Next() % uint32_t(hi - lo + 1)); }

private:
  uint32_t state_;
};

uint16_t Legal(int value) { return static_cast<uint16_t>(std::clamp(value, 4, 1019)); }

// Y, Cb, Cr of 75% colour bars: white, yellow, cyan, green, magenta, red, blue, black.
const uint16_t kBars[8][3] = {{721, 512, 512}, {646, 176, 567}, {525, 625, 176}, {450, 289, 231},
                              {335, 735, 793}, {260, 399, 848}, {139, 848, 457}, {64, 512, 512}};

// One sample of the picture: component 0 Y, 1 Cb, 2 Cr at pixel (x, y) of a
// 720 x height picture.
int PictureSample(SdiPicture picture, int component, int x, int y, int height, Random& random) {
  switch (picture) {
  case SdiPicture::Flat:
    return component == 0 ? kBlackY : kBlackC;
  case SdiPicture::Bars:
    return kBars[x * 8 / 720][component];
  case SdiPicture::Gradient:
    if (component == 0)
      return 64 + (940 - 64) * x / 719;
    return component == 1 ? 64 + (960 - 64) * y / (height - 1) : 960 - (960 - 64) * y / (height - 1);
  case SdiPicture::Noise:
    return random.Between(4, 1019);
  case SdiPicture::Natural:
    break;
  }
  // A sky-like vertical gradient behind a bright box and a dark disc, with a
  // little sensor noise: long smooth runs broken by hard edges.
  int value = component == 0 ? 180 + 500 * y / height + 60 * x / 720
                             : (component == 1 ? 600 - 150 * y / height : 450 + 100 * x / 720);
  const bool inBox = x >= 120 && x < 330 && y >= height / 5 && y < height / 2;
  const int dx = x - 520, dy = y - height * 3 / 5;
  const bool inDisc = dx * dx + dy * dy < 110 * 110;
  if (inBox)
    value = component == 0 ? 900 : (component == 1 ? 420 : 580);
  else if (inDisc)
    value = component == 0 ? 150 : (component == 1 ? 700 : 380);
  return value + random.Between(-2, 2);
}

void AppendTrs(std::vector<uint16_t>& out, uint16_t xyz) {
  out.insert(out.end(), {0x3FF, 0x000, 0x000, xyz});
}

void AppendBlack(std::vector<uint16_t>& out, int words) {
  for (int i = 0; i < words; i += 2)
    out.insert(out.end(), {kBlackC, kBlackY});
}

void AppendPicture(std::vector<uint16_t>& out, SdiPicture picture, int y, int height,
                   Random& random) {
  static const int kComponent[4] = {1, 0, 2, 0}; // Cb, Y0, Cr, Y1
  for (int i = 0; i < kActiveWords; ++i) {
    const int x = (i % 4 == 3 || i % 4 == 1) ? i / 2 : (i / 4) * 2;
    out.push_back(Legal(PictureSample(picture, kComponent[i % 4], x, y, height, random)));
  }
}

} // namespace

std::vector<uint16_t> SdiFrameSymbols(QxSdiFormat format, SdiPicture picture, uint32_t variant) {
  const Raster& raster = (format & QXAPI_SDIFMT_625_LINES) ? k625 : k525;
  const bool activeOnly = (format & QXAPI_SDIFMT_ACTIVE_VIDEO) != 0;
  const int height = raster.ActiveLines();
  Random random(variant);
  std::vector<uint16_t> out;
  out.reserve(size_t(raster.lines) * (8 + raster.hblankWords + kActiveWords));
  int y = 0;
  for (int line = 0; line < raster.lines; ++line) {
    const bool vblank = raster.IsVBlank(line);
    if (activeOnly && vblank)
      continue;
    if (!activeOnly) {
      AppendTrs(out, Xyz(raster, line, true));
      AppendBlack(out, raster.hblankWords);
    }
    AppendTrs(out, Xyz(raster, line, false));
    if (vblank)
      AppendBlack(out, kActiveWords);
    else
      AppendPicture(out, picture, y++, height, random);
  }
  return out;
}

std::vector<uint8_t> SdiFrameBytes(const std::vector<uint16_t>& symbols, QxSdiFormat format) {
  std::vector<uint8_t> out;
  SdiFrameBytes(symbols, format, out);
  return out;
}

void SdiFrameBytes(const std::vector<uint16_t>& symbols, QxSdiFormat format,
                   std::vector<uint8_t>& out) {
  if (format & QXAPI_SDIFMT_8BIT) {
    out.resize(symbols.size());
    for (size_t k = 0; k < symbols.size(); ++k)
      out[k] = static_cast<uint8_t>(symbols[k] >> 2);
  } else if (format & QXAPI_SDIFMT_16BIT) {
    out.resize(2 * symbols.size());
    for (size_t k = 0; k < symbols.size(); ++k) {
      out[2 * k] = static_cast<uint8_t>(symbols[k]);
      out[2 * k + 1] = static_cast<uint8_t>(symbols[k] >> 8);
    }
  } else {
    // Symbol k takes bits 10k to 10k + 9, least significant first: shifted to
    // its place within a byte, its 10 bits span two or three bytes.
    out.assign((symbols.size() * 10 + 31) / 32 * 4, 0);
    for (size_t k = 0; k < symbols.size(); ++k) {
      const size_t bit = 10 * k;
      const uint32_t placed = uint32_t(symbols[k] & 0x3FF) << (bit % 8);
      for (size_t i = 0; placed >> (8 * i); ++i)
        out[bit / 8 + i] |= static_cast<uint8_t>(placed >> (8 * i));
    }
  }
}

std::vector<uint8_t> MakeSdiFrame(QxSdiFormat format, SdiPicture picture, uint32_t variant) {
  return SdiFrameBytes(SdiFrameSymbols(format, picture, variant), format);
}

} // namespace qxtest
