#ifndef QX_SDI_QXSDIUTILITY_H
#define QX_SDI_QXSDIUTILITY_H

#include <cstdint>
#include <memory>

#include "sdi/QxSdiFormat.h"
#include "sdi/QxSdiSymbolPtr.h"
#include "xp/QxStatus.h"

class QxSdiCompress;
class QxSdiDecompress;

// Owns the two coders with their tables, and carries the frame geometry, the
// repacking between the 10-bit packed and the 16-bit layout and the check of a
// decoded frame's timing codes. Everything but the coders is stateless and
// therefore static.
class QxSdiUtility {
public:
  // Builds the encoder's and the decoder's tables, once.
  QxSdiUtility();
  virtual ~QxSdiUtility();
  QxSdiUtility(const QxSdiUtility&) = delete;
  QxSdiUtility& operator=(const QxSdiUtility&) = delete;

  const QxSdiCompress& Compressor() const { return *Compress; }
  const QxSdiDecompress& Decompressor() const { return *Decompress; }

  // Geometry. These decide by the order of their tests, so that a word with
  // both or no line bits or several width bits still gets an answer:
  // 525 with the 525-line bit (tested first), else 625 with the 625-line bit,
  // else -1.
  static int LinesPerFrame(QxSdiFormat format);
  // 625-line bit tested first; only QXAPI_SDIFMT_ACTIVE_VIDEO picks the
  // content. -1 without a line bit.
  static int SymbolsPerFrame(QxSdiFormat format);
  // Bytes of the uncompressed frame of the word's width (8-bit tested first,
  // then 16-bit, else 10-bit packed with its padding to whole 32-bit words);
  // the compressed bit is ignored. Negative without a line bit.
  static int BytesPerFrame(QxSdiFormat format);

  // Repacks one whole frame of the format's line count and content from the
  // 10-bit packed layout into 16-bit words (each value masked to 10 bits).
  // *srcBytes is neither read nor written: the caller guarantees that src
  // holds BytesPerFrame of the 10-bit format and dst twice the symbols.
  // Sets *dstBytes to 2 x symbols; always QXAPI_OK.
  static QxStatus Unpack10To16(const void* src, int* srcBytes, QxSdiFormat format, void* dst,
                               int* dstBytes);
  // Repacks one whole frame from 16-bit words into the 10-bit packed layout,
  // padding included. The caller guarantees the sizes as above. A word with
  // any of bits 10 to 15 set has no 10-bit form: QXAPI_E_INVALID_SRC, with
  // *dstBytes unchanged (dst may then hold part of the frame). Otherwise sets
  // *dstBytes to the 10-bit frame size and returns QXAPI_OK.
  static QxStatus Pack16To10(const void* src, int* srcBytes, QxSdiFormat format, void* dst,
                             int* dstBytes);

  // Tests the timing-code preamble at the cursor (FF 00 00 for an 8-bit
  // format, 3FF 000 000 otherwise) and gives the XYZ word on the 10-bit scale.
  static bool CheckTrs(QxSdiSymbolPtr cursor, QxSdiFormat format, int* xyz);
  // An EAV of field 1 or 2 (F and H checked, V not).
  static bool CheckEav(QxSdiSymbolPtr cursor, QxSdiFormat format, int field);
  // A SAV of a vertical-blanking line of field 1 or 2 (F, V and H checked).
  static bool CheckSav(QxSdiSymbolPtr cursor, QxSdiFormat format, int field);
  // Checks where a frame's timing codes must be: the EAV and SAV of its first
  // (field 1) and last (field 2) line for a full frame, the first SAV's
  // preamble for active video. QXAPI_E_INVALID_BUF for a null frame,
  // QXAPI_E_INVALID_SIZE for fewer bytes than the frame, QXAPI_E_INVALID_FRAME
  // when a timing code is not where it must be, else QXAPI_OK.
  static QxStatus CheckFrame(const uint8_t* frame, int bytes, QxSdiFormat format);
  // Compares every timing code of an uncompressed frame, word for word, with
  // the one that decoding its compressed stream writes for that line: the EAV
  // and SAV of every line of a full frame, the SAV of every line of an
  // active-video frame. The stream carries no timing codes, so a frame that
  // fails here still compresses, but does not come back byte for byte.
  // QXAPI_E_INVALID_BUF for a null frame, QXAPI_E_INVALID_FORMAT for a
  // compressed word or one that is not well formed, QXAPI_E_INVALID_SIZE for
  // fewer bytes than the frame, QXAPI_E_INVALID_FRAME when a code differs,
  // else QXAPI_OK. Reads the timing codes only, never the samples.
  static QxStatus CheckTimingCodes(const uint8_t* frame, int bytes, QxSdiFormat format);
  // Tests the padding of an uncompressed frame: the bytes of a 10-bit packed
  // 525-line frame after its last symbol, up to a whole 32-bit word, which the
  // layout fills with zeros (the other layouts have none). The stream does not
  // carry them, so a frame whose padding is not zero still compresses, but
  // comes back with zeros there. Errors as CheckTimingCodes;
  // QXAPI_E_INVALID_FRAME when a padding byte is not zero, else QXAPI_OK.
  static QxStatus CheckPadding(const uint8_t* frame, int bytes, QxSdiFormat format);

private:
  std::unique_ptr<QxSdiCompress> Compress;
  std::unique_ptr<QxSdiDecompress> Decompress;
};

#endif
