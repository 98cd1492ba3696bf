#ifndef QX_SDI_QXSDICOMPRESS_H
#define QX_SDI_QXSDICOMPRESS_H

#include <cstdint>

#include "sdi/QxSdiFormat.h"
#include "xp/QxStatus.h"

// One entry of the difference code table: the code's bits with its first bit
// in bit 0, and its length in bits (0 for an unused entry).
struct QxSdiCode {
  int32_t Length;
  uint32_t Code;
};

// The encoder of the compressed frame stream.
//
// Every coded sample is coded as its difference to the previous sample of the
// same component with one fixed prefix code (2 to 16 bits). The stream is a
// sequence of little-endian 32-bit words filled from bit 0 up; it starts with
// 18 one-bits, then gives line by line the horizontal-blanking region (full
// streams only) and the active-video region (in an active-only stream, only
// of lines outside vertical blanking), each region as groups Cb, Y0, Cr, Y1.
// The predictors restart at every region (Cb 512, Cr 512, Y 64 for 10-bit
// samples; 128, 128, 16 for 8-bit); Y1 is predicted from Y0. Timing codes are
// never coded. The rest of the last word is zero.
class QxSdiCompress {
public:
  QxSdiCompress();
  virtual ~QxSdiCompress();

  // Fills the code table and the vertical-blanking flags.
  void BuildTables();
  // One step of the table build: over the differences first..last, appends the
  // prefix bits to each entry and, unless noOffset or the entry is complete,
  // the entry's offset |d| - |first| in the bits left up to totalLength, most
  // significant bit first.
  void SetCodeRange(int first, int last, uint8_t prefixBits, uint8_t prefix, uint8_t totalLength,
                    bool noOffset);

  // Encode one whole frame of 10-bit samples in 16-bit words (Compress16) or
  // of 8-bit samples (Compress8). The caller guarantees that src holds one
  // frame of srcFormat (srcBytes is not read), that both words have the same
  // line bit and that an active-only source goes to an active-only stream.
  // Of the format words only the 625-line bit and the active-video bits are
  // read. On entry *dstBytes is the capacity of dst; the encoder never writes
  // beyond it.
  //
  // Returns QXAPI_OK and sets *dstBytes to the stream length (a multiple of
  // 4); the bytes of dst after the stream, up to the capacity, are zero.
  // QXAPI_E_DST_TOO_SMALL when the stream does not fit the capacity, and
  // QXAPI_E_INVALID_SRC (Compress16 only) when a sample has any of bits 10 to
  // 15 set; on both *dstBytes keeps its value and dst may hold part of the
  // stream.
  QxStatus Compress16(const uint16_t* src, int srcBytes, QxSdiFormat srcFormat, uint32_t* dst,
                      int* dstBytes, QxSdiFormat dstFormat) const;
  QxStatus Compress8(const uint8_t* src, int srcBytes, QxSdiFormat srcFormat, uint32_t* dst,
                     int* dstBytes, QxSdiFormat dstFormat) const;

  // The entry of difference d (-1023 to +1023) is at index d + 1023.
  QxSdiCode CodeTable[2048];
  // CodeTable's entry of difference 0, indexed directly by a signed difference.
  const QxSdiCode* Code0;
  uint8_t VBlank525[525];
  uint8_t VBlank625[625];

private:
  template <class Samples>
  QxStatus Encode(const uint8_t* src, QxSdiFormat srcFormat, uint32_t* dst, int* dstBytes,
                  QxSdiFormat dstFormat) const;
};

#endif
