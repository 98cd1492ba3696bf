#ifndef QX_SDI_QXSDIRASTER_H
#define QX_SDI_QXSDIRASTER_H

#include <cstdint>

#include "sdi/QxSdiFormat.h"

// Line structure of one of the two SD frame kinds (ITU-R BT.656 layout), in
// the order in which a frame buffer stores its lines. Words are samples.
struct QxSdiRaster {
  static constexpr int kTrsWords = 4;          // EAV or SAV
  static constexpr int kActiveWords = 1440;    // 720 luma + 2 x 360 chroma
  static constexpr int kActiveGroups = 360;    // groups of Cb, Y0, Cr, Y1
  static constexpr int kActiveLineWords = 1444; // SAV + active video
  // The most groups a line holds between EAV and the end of active video
  // (the 625-line raster's), for buffers sized for any line.
  static constexpr int kMaxLineGroups = 70 + kActiveGroups;

  int Lines;        // 525 or 625
  int HBlankGroups; // groups of four words between EAV and SAV
  int ActiveLines;  // lines outside vertical blanking
  int Field2Start;  // first line of field 2
  // Vertical blanking: lines [0, BlankEnd1), [BlankStart2, BlankEnd2] and
  // [BlankStart3, Lines).
  int BlankEnd1;
  int BlankStart2;
  int BlankEnd2;
  int BlankStart3;

  static const QxSdiRaster k525;
  static const QxSdiRaster k625;

  // The 625-line raster when the format has the 625-line bit, else 525, as
  // the coders decide it.
  static const QxSdiRaster& Of(QxSdiFormat format) {
    return (format & QXAPI_SDIFMT_625_LINES) ? k625 : k525;
  }

  int WordsPerLine() const { return 2 * kTrsWords + 4 * HBlankGroups + kActiveWords; }
  int SavPosition() const { return kTrsWords + 4 * HBlankGroups; }

  bool IsVBlank(int line) const {
    return line < BlankEnd1 || (line >= BlankStart2 && line <= BlankEnd2) || line >= BlankStart3;
  }
  bool IsField2(int line) const { return line >= Field2Start; }

  // The XYZ word of the line's EAV (eav true) or SAV on 10 bits: bit 9 set,
  // F, V, H in bits 8, 7, 6 and the protection bits in bits 5 to 2.
  uint32_t Xyz10(int line, bool eav) const;
};

#endif
