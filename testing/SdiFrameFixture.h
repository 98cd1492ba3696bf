#ifndef QX_TESTING_SDIFRAMEFIXTURE_H
#define QX_TESTING_SDIFRAMEFIXTURE_H

#include <cstdint>
#include <vector>

#include "sdi/QxSdiFormat.h"

// Builds well-formed SD-SDI frames for tests and benchmarks, so that no large
// files need to live in the repository.
//
// A frame has correct EAV and SAV codes on every line (F, V, H and protection
// bits), black horizontal and vertical blanking (Cb 512, Y 64, Cr 512, Y 64)
// and the chosen picture in the active video of every line outside vertical
// blanking. Picture samples stay within the legal range 4 to 1019 (10-bit).
namespace qxtest {

enum class SdiPicture {
  Flat,     // black, the same as the blanking (the smallest stream)
  Bars,     // eight 75% colour bars
  Gradient, // luma ramp left to right, chroma ramps top to bottom
  Noise,    // every sample random over the legal range
  Natural,  // smooth gradients with hard-edged shapes and mild noise
};

// The 10-bit values of one frame in stored order: a full frame, or the active
// lines only (SAV and 1440 samples each) when the format has
// QXAPI_SDIFMT_ACTIVE_VIDEO. Only the format's line and content bits count.
// Frames of one picture differ by their variant number, which drives the
// noise of Noise and Natural.
std::vector<uint16_t> SdiFrameSymbols(QxSdiFormat format, SdiPicture picture, uint32_t variant = 1);

// Lays out 10-bit values in the format's width: 8-bit (each value divided by
// 4), 10-bit packed (with its zero padding to whole 32-bit words) or 16-bit
// little-endian words.
std::vector<uint8_t> SdiFrameBytes(const std::vector<uint16_t>& symbols, QxSdiFormat format);
// The same into out, whose memory is reused: for callers that lay out frame
// after frame.
void SdiFrameBytes(const std::vector<uint16_t>& symbols, QxSdiFormat format,
                   std::vector<uint8_t>& out);

// SdiFrameBytes(SdiFrameSymbols(format, picture, variant), format).
std::vector<uint8_t> MakeSdiFrame(QxSdiFormat format, SdiPicture picture, uint32_t variant = 1);

} // namespace qxtest

#endif
