#include "fuzz/SdiFrameModel.h"

#include <algorithm>
#include <map>

#include "sdi/QxSdiBytes.h"
#include "sdi/QxSdiRaster.h"
#include "sdi/QxSdiUtility.h"
#include "testing/SdiFrameFixture.h"

namespace qxfuzz {

std::vector<SdiLineAt> SdiLines(QxSdiFormat format) {
  const QxSdiRaster& raster = QxSdiRaster::Of(format);
  const bool active = (format & QXAPI_SDIFMT_ACTIVE_VIDEO) != 0;
  std::vector<SdiLineAt> lines;
  std::size_t at = 0;
  for (int j = 0; j < raster.Lines; ++j) {
    if (!active) {
      lines.push_back({true, at + std::size_t(raster.SavPosition()), at + QxSdiRaster::kTrsWords});
      at += std::size_t(raster.WordsPerLine());
    } else if (raster.IsVBlank(j)) {
      lines.push_back({false, 0, 0});
    } else {
      lines.push_back({true, at, 0});
      at += QxSdiRaster::kActiveLineWords;
    }
  }
  return lines;
}

std::size_t SdiHBlankWords(QxSdiFormat format) {
  return std::size_t(QxSdiRaster::Of(format).SavPosition() - QxSdiRaster::kTrsWords);
}

const std::vector<uint16_t>& SdiReference(QxSdiFormat format) {
  static std::map<QxSdiFormat, std::vector<uint16_t>> frames;
  const QxSdiFormat key = format & (QXAPI_SDIFMT_LINES_MASK | QXAPI_SDIFMT_CONTENT_MASK);
  auto found = frames.find(key);
  if (found == frames.end())
    found = frames.emplace(key, qxtest::SdiFrameSymbols(key, qxtest::SdiPicture::Flat)).first;
  return found->second;
}

std::vector<std::size_t> SdiTimingWordStarts(QxSdiFormat format) {
  std::vector<std::size_t> starts;
  for (const SdiLineAt& line : SdiLines(format)) {
    if (!line.held) continue;
    if (!(format & QXAPI_SDIFMT_ACTIVE_VIDEO)) starts.push_back(line.hblank - QxSdiRaster::kTrsWords);
    starts.push_back(line.sav);
  }
  return starts;
}

namespace {

// The reference laid out in the format's width.
const std::vector<uint8_t>& ReferenceBytes(QxSdiFormat format) {
  static std::map<QxSdiFormat, std::vector<uint8_t>> references;
  auto found = references.find(format);
  if (found == references.end())
    found = references.emplace(format, qxtest::SdiFrameBytes(SdiReference(format), format)).first;
  return found->second;
}

// Four words are 4 bytes, 8 bytes or, packed, 5 bytes; a timing word group
// always starts a packed group of four.
std::size_t GroupBytes(QxSdiFormat format) {
  return (format & QXAPI_SDIFMT_8BIT) ? 4 : (format & QXAPI_SDIFMT_16BIT) ? 8 : 5;
}

}  // namespace

std::vector<uint8_t> SdiAsDecoded(const uint8_t* frame, QxSdiFormat format) {
  const std::vector<uint8_t>& reference = ReferenceBytes(format);
  std::vector<uint8_t> out(frame, frame + reference.size());
  auto restore = [&](std::size_t from, std::size_t count) {
    std::copy_n(reference.begin() + long(from), count, out.begin() + long(from));
  };
  const std::size_t groupBytes = GroupBytes(format);
  for (std::size_t word : SdiTimingWordStarts(format)) restore(word / 4 * groupBytes, groupBytes);
  if (format & QXAPI_SDIFMT_10BIT) {
    const std::size_t samples = SdiReference(format).size() / 4 * 5;
    restore(samples, reference.size() - samples);
  }
  return out;
}

bool SdiTimingWordsAsDecoded(const uint8_t* frame, QxSdiFormat format) {
  const std::vector<uint8_t>& reference = ReferenceBytes(format);
  const std::size_t groupBytes = GroupBytes(format);
  for (std::size_t word : SdiTimingWordStarts(format)) {
    const std::size_t at = word / 4 * groupBytes;
    if (!std::equal(frame + at, frame + at + groupBytes, reference.begin() + long(at))) return false;
  }
  return true;
}

bool SdiSameStream(const uint8_t* encoders, const uint8_t* other, std::size_t length) {
  if (length < 4 || length % 4 != 0) return false;
  const std::size_t last = length - 4;
  if (!std::equal(encoders, encoders + last, other)) return false;
  const uint32_t mine = qxsdi::LoadLe<uint32_t>(encoders + last);
  const uint32_t theirs = qxsdi::LoadLe<uint32_t>(other + last);
  const uint32_t differ = mine ^ theirs;
  return differ == 0 || (mine >> __builtin_ctz(differ)) == 0;
}

}  // namespace qxfuzz
