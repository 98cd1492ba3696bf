#include "sdi/QxSdiRaster.h"

namespace {
constexpr QxSdiRaster kRaster525 = {525, 67, 487, 262, 16, 260, 278, 522};
constexpr QxSdiRaster kRaster625 = {625, 70, 576, 312, 22, 310, 334, 623};
static_assert(kRaster525.HBlankGroups + QxSdiRaster::kActiveGroups <= QxSdiRaster::kMaxLineGroups &&
                  kRaster625.HBlankGroups + QxSdiRaster::kActiveGroups <= QxSdiRaster::kMaxLineGroups,
              "buffers sized by kMaxLineGroups hold a line of either raster");
} // namespace

const QxSdiRaster QxSdiRaster::k525 = kRaster525;
const QxSdiRaster QxSdiRaster::k625 = kRaster625;

uint32_t QxSdiRaster::Xyz10(int line, bool eav) const {
  const uint32_t f = IsField2(line) ? 1 : 0;
  const uint32_t v = IsVBlank(line) ? 1 : 0;
  const uint32_t h = eav ? 1 : 0;
  const uint32_t protection = ((v ^ h) << 3) | ((f ^ h) << 2) | ((f ^ v) << 1) | (f ^ v ^ h);
  return 0x200 | (f << 8) | (v << 7) | (h << 6) | (protection << 2);
}
