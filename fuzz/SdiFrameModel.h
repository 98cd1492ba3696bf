#ifndef QX_FUZZ_SDIFRAMEMODEL_H
#define QX_FUZZ_SDIFRAMEMODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdi/QxSdiFormat.h"

// What the fuzz targets expect of a frame after a trip through the codec.
// The stream carries every sample but the timing words (EAV and SAV), which
// decoding writes anew, and, for an active-video stream, the blanking, which
// decoding fills with black; the zero bits that pad a 10-bit frame to whole
// 32-bit words come back as zero too.
namespace qxfuzz {

// Where line j's words begin in a frame of this format (one entry per line of
// the raster). An active-video frame does not hold the lines of vertical
// blanking, and its lines hold only a SAV and active video; a full-frame line
// is EAV, horizontal blanking, SAV and active video.
struct SdiLineAt {
  bool held;
  std::size_t sav;     // first word of the SAV
  std::size_t hblank;  // first blanking word (full frames only)
};
std::vector<SdiLineAt> SdiLines(QxSdiFormat format);

// Words of horizontal blanking between a full-frame line's EAV and SAV.
std::size_t SdiHBlankWords(QxSdiFormat format);

// A black frame with every timing word in place, on the 10-bit scale, as the
// test fixture makes it independently of the codec: what decoding writes
// where the stream carries nothing. Made once per line count and content.
const std::vector<uint16_t>& SdiReference(QxSdiFormat format);

// The first word of every timing word group (EAV and SAV) of the frame.
std::vector<std::size_t> SdiTimingWordStarts(QxSdiFormat format);

// The uncompressed frame (of the format's width, frameBytes long) as decoding
// its stream gives it back: its timing words and padding as the reference
// has them, every other byte its own.
std::vector<uint8_t> SdiAsDecoded(const uint8_t* frame, QxSdiFormat format);

// Whether every timing word of the frame is the one decoding writes.
bool SdiTimingWordsAsDecoded(const uint8_t* frame, QxSdiFormat format);

// Whether a stream of `length` bytes is the encoder's own, up to the bits
// after its last code: the encoder leaves them zero, a damaged stream need
// not. The two agree in every word but the last, and in the last below the
// lowest bit in which they differ, above which the encoder's word is zero.
bool SdiSameStream(const uint8_t* encoders, const uint8_t* other, std::size_t length);

}  // namespace qxfuzz

#endif
