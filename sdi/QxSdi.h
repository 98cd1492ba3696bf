#ifndef QX_SDI_QXSDI_H
#define QX_SDI_QXSDI_H

#include <memory>

#include "sdi/QxSdiFormat.h"
#include "xp/QxStatus.h"

class QxSdiUtility;

// The codec's entry point: converts single SD-SDI frames between an
// uncompressed layout and the compressed frame stream, or between the 10-bit
// packed and the 16-bit layout. One object serves any number of calls; it
// keeps no state between them and may be shared by threads once constructed.
class QxSdi {
public:
  QxSdi();
  virtual ~QxSdi();
  QxSdi(const QxSdi&) = delete;
  QxSdi& operator=(const QxSdi&) = delete;

  // Converts one frame from src (described by srcFormat) into dst (described
  // by dstFormat). On entry *srcBytes is the number of bytes available at src
  // and *dstBytes the capacity of dst.
  //
  // Supported conversions:
  //   - 8-, 10- or 16-bit, full or active  ->  compressed stream of the same
  //     width, same content or active only (the blanking is then left out);
  //   - compressed of width w             ->  w or 16-bit; a full stream into
  //     a full frame, an active stream into an active or a full frame (the
  //     blanking is then filled with black and timing codes);
  //   - 16-bit <-> 10-bit packed, same content.
  // A stream made from 8-bit samples decoded into 16-bit words gives the same
  // picture on the 10-bit scale: every sample is the 8-bit value times 4, and
  // the timing codes and blanking are the 10-bit ones.
  //
  // On QXAPI_OK: *dstBytes holds the bytes written (after a compression the
  // rest of dst up to the capacity given is set to zero, so a capacity far
  // beyond the worst case below costs time); after a decompression
  // *srcBytes holds the bytes of the stream consumed (the next frame of a
  // sequence starts there, whatever follows), otherwise it is unchanged.
  //
  // Failures (the first test that fails decides):
  //   QXAPI_E_INVALID_FORMAT  a format word without exactly one content bit,
  //                           one line bit and one width bit, different line
  //                           counts, both words compressed, or a pair that is
  //                           not a supported conversion;
  //   QXAPI_E_INVALID_SRC     *srcBytes is 0 or negative, an uncompressed
  //                           source that is not exactly one frame, a 16-bit
  //                           sample above 1023, a stream that does not
  //                           decode within *srcBytes (truncated), or one
  //                           that decodes to a value outside its samples'
  //                           range, 0 to 1023 or 0 to 255 (damaged);
  //   QXAPI_E_DST_TOO_SMALL   *dstBytes is 0 or negative, below the frame size
  //                           of a decompression or repacking, or too small for
  //                           the compressed stream;
  //   QXAPI_E_INVALID_BUF     src or dst is null;
  //   QXAPI_E_OUT_OF_MEMORY   no scratch memory for a 10-bit compression;
  //   QXAPI_E_INVALID_SIZE, QXAPI_E_INVALID_FRAME  the decoded frame fails the
  //                           timing-code check (QxSdiUtility::CheckFrame).
  // The stream itself carries no length, no width and no check value: the
  // format word beside it must give the line count, content and sample width
  // it was made with, and a damaged stream that still decodes within the
  // source and the sample range gives wrong samples without an error.
  // Compression leaves the timing codes out (the decoder writes the standard
  // ones for each line): QxSdiUtility::CheckTimingCodes tells beforehand
  // whether a frame will come back byte for byte.
  // A stream is at most 2 x the coded samples + 4 bytes long (2,150,004 bytes
  // for a 625-line full frame).
  // On every failure both counts keep their values. Failures found before any
  // coding starts leave dst untouched; one found while coding (stream does not
  // fit, sample out of range, damaged stream) may leave partial output in dst,
  // never beyond its capacity or the destination frame size.
  QxStatus ConvertFrame(const void* src, int* srcBytes, QxSdiFormat srcFormat, void* dst,
                        int* dstBytes, QxSdiFormat dstFormat);

private:
  QxStatus Compress(const void* src, int srcBytes, QxSdiFormat srcFormat, void* dst, int* dstBytes,
                    QxSdiFormat dstFormat) const;
  QxStatus Decompress(const void* src, int* srcBytes, QxSdiFormat srcFormat, void* dst,
                      int* dstBytes, QxSdiFormat dstFormat) const;
  QxStatus Repack(const void* src, int srcBytes, QxSdiFormat srcFormat, void* dst, int* dstBytes,
                  QxSdiFormat dstFormat) const;

  std::unique_ptr<QxSdiUtility> Utility;
};

#endif
