#ifndef QX_SDI_QXSDIDECOMPRESS_H
#define QX_SDI_QXSDIDECOMPRESS_H

#include <cstdint>

#include "sdi/QxSdiFormat.h"

// One entry of the decoder's lookup tables.
struct QxSdiDecodeEntry {
  int32_t Value;     // a difference, or the base or offset part of one
  uint16_t Length;   // bits of the code found (above 8: look further)
  uint16_t Selector; // half of SecondaryTable to use: 0 after 1110, 1 after 1111
};

// One entry of the decoder's fast table, indexed by the next 12 stream bits:
// the differences of the whole codes that begin there (up to six, all short),
// or of one long code the base of its range, whose offset SecondaryTable
// gives. 16 bytes, so that a step copies Diff with one store.
struct QxSdiMultiCode {
  int16_t Diff[6];
  uint8_t Length;   // bits of the codes found
  uint8_t Count;    // codes found
  int16_t LongMask; // -1 for a long code (add the offset), else 0
};

// The decoder of the compressed frame stream (see QxSdiCompress). Since the
// stream carries no timing codes, they are written afresh on every line from
// the line number; an active-only stream decoded into a full frame also gets
// its blanking filled with black (Cb 512, Y 64, Cr 512, Y 64 on 10 bits).
class QxSdiDecompress {
public:
  QxSdiDecompress();
  virtual ~QxSdiDecompress();

  void BuildTables();

  // Decode one compressed frame into 16-bit words, 10-bit packed samples or
  // 8-bit samples. src may be followed by more data (the next frames); on
  // entry *srcBytes is the number of bytes available, and no byte beyond it is
  // read (the stream is taken to continue with zeros past it).
  //
  // Of the format words only the 625-line bit and the active-video bits are
  // read, and for Decompress16 the 8-bit bit of srcFormat. A full stream
  // always gives a full frame; an active stream gives an active frame when
  // dstFormat asks for one, else a full frame. The caller guarantees that dst
  // holds at least the frame size of dstFormat; exactly that many bytes are
  // written (*dstBytes is not read on entry).
  //
  // True on success, with *srcBytes set to the stream's length (a multiple of
  // 4) and *dstBytes to the frame size. False, with both counts unchanged and
  // dst possibly partly written, when *srcBytes is not positive, the first
  // word lacks the 18-bit start marker, the stream's codes or its last word
  // run past *srcBytes (a truncated stream), or a decoded value lies outside
  // the sample range of the stream (0 to 1023 for a stream made from 10-bit
  // samples, 0 to 255 for one made from 8-bit samples), which no encoder
  // writes. A damaged stream that stays inside the source and the range
  // decodes into wrong samples and is not detected here: the stream carries
  // no check value.
  //
  // Decompress16, given a stream made from 8-bit samples, decodes those
  // (predictors from 128, 128, 16) and writes each value times 4, so that the
  // frame is the same picture on the 10-bit scale with 10-bit timing codes
  // and blanking.
  bool Decompress16(const uint32_t* src, int* srcBytes, QxSdiFormat srcFormat, uint16_t* dst,
                    int* dstBytes, QxSdiFormat dstFormat) const;
  bool Decompress10(const uint32_t* src, int* srcBytes, QxSdiFormat srcFormat, uint8_t* dst,
                    int* dstBytes, QxSdiFormat dstFormat) const;
  bool Decompress8(const uint32_t* src, int* srcBytes, QxSdiFormat srcFormat, uint8_t* dst,
                   int* dstBytes, QxSdiFormat dstFormat) const;

  // Indexed by the next 8 stream bits (the first in bit 0): every code of up
  // to 8 bits ends here; a longer one gives the base of its range.
  QxSdiDecodeEntry PrimaryTable[256];
  // Indexed by Selector x 4096 plus the 12 stream bits after a long code's
  // first 4: the offset within the range, and the code's whole length.
  QxSdiDecodeEntry SecondaryTable[8192];
  // XYZ words per line: 8-bit (Sav8_*, Eav8_*), 10-bit (Sav10_*, Eav10_*),
  // and the whole 8-bit timing code FF 00 00 XYZ as one little-endian word.
  int32_t Sav8_625[625], Eav8_625[625], Sav10_625[625], Eav10_625[625];
  int32_t Sav8_525[525], Eav8_525[525], Sav10_525[525], Eav10_525[525];
  int32_t SavWord_525[525], EavWord_525[525];
  int32_t SavWord_625[625], EavWord_625[625];
  uint8_t VBlank525[525];
  uint8_t VBlank625[625];
  // The whole length of the code that begins with the next 8 stream bits.
  uint8_t CodeLength[256];
  // Built from PrimaryTable and CodeLength; see QxSdiMultiCode. The lengths
  // and counts of its entries are also kept in small tables of their own:
  // the decoder's chain of lookups runs through these, which stay in the
  // nearest cache.
  QxSdiMultiCode MultiTable[4096];
  uint8_t MultiLength[4096];
  uint8_t MultiCount[4096];

private:
  template <class Writer>
  bool Decode(const uint32_t* src, int* srcBytes, QxSdiFormat srcFormat, void* dst, int* dstBytes,
              QxSdiFormat dstFormat) const;
};

#endif
