#include "sdi/QxSdiRaster.h"

const QxSdiRaster QxSdiRaster::k525 = {525, 67, 487, 262, 16, 260, 278, 522};
const QxSdiRaster QxSdiRaster::k625 = {625, 70, 576, 312, 22, 310, 334, 623};

uint32_t QxSdiRaster::Xyz10(int line, bool eav) const {
  const uint32_t f = IsField2(line) ? 1 : 0;
  const uint32_t v = IsVBlank(line) ? 1 : 0;
  const uint32_t h = eav ? 1 : 0;
  const uint32_t protection = ((v ^ h) << 3) | ((f ^ h) << 2) | ((f ^ v) << 1) | (f ^ v ^ h);
  return 0x200 | (f << 8) | (v << 7) | (h << 6) | (protection << 2);
}
