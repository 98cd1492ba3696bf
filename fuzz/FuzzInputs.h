#ifndef QX_FUZZ_FUZZINPUTS_H
#define QX_FUZZ_FUZZINPUTS_H

// How each fuzz target reads its input: a few bytes of settings, then the
// payload. The targets decode with these, and the program that writes their
// starting inputs encodes with them, so that the two never disagree. Every
// byte string is a valid input: a header cut short reads as zero bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdi/QxSdiFormat.h"

namespace qxfuzz {

// Reads the header bytes that are there; missing ones count as zero.
class HeaderReader {
 public:
  HeaderReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  uint8_t Byte() {
    const uint8_t value = at_ < size_ ? data_[at_] : 0;
    ++at_;
    return value;
  }
  uint16_t Le16() {
    const uint8_t low = Byte();  // the operands of | are not read in order
    return uint16_t(low | Byte() << 8);
  }
  uint32_t Le32() {
    const uint32_t low = Le16();
    return low | uint32_t(Le16()) << 16;
  }

  // What follows the header.
  const uint8_t* Rest() const { return data_ + (at_ < size_ ? at_ : size_); }
  std::size_t RestSize() const { return at_ < size_ ? size_ - at_ : 0; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

inline void AppendLe(std::vector<uint8_t>& to, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) to.push_back(uint8_t(value >> (8 * i)));
}

inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// One call of QxSdi::ConvertFrame. Source and destination each get a block
// of exactly their count (an empty one for a count of 0 or less; see
// ExactBlock), so that the sanitizer sees any access outside it. The source
// holds the payload, repeated as often as the count needs.
struct ConvertFrameInput {
  enum Flag : uint8_t {
    kSrcNull = 1,      // pass a null source
    kDstNull = 2,      // pass a null destination
    kSrcRelative = 4,  // srcCount is added to the source format's frame size
    kDstRelative = 8,  // dstCount is added to the destination's frame size
                       // (the longest stream when it is compressed)
  };

  QxSdiFormat srcFormat = 0;
  QxSdiFormat dstFormat = 0;
  int32_t srcCount = 0;
  int32_t dstCount = 0;
  uint8_t flags = 0;

  static ConvertFrameInput Read(HeaderReader& in) {
    ConvertFrameInput input;
    input.srcFormat = in.Le32();
    input.dstFormat = in.Le32();
    input.srcCount = int32_t(in.Le32());
    input.dstCount = int32_t(in.Le32());
    input.flags = in.Byte();
    return input;
  }

  std::vector<uint8_t> Encode(const std::vector<uint8_t>& payload) const {
    std::vector<uint8_t> bytes;
    AppendLe(bytes, srcFormat, 4);
    AppendLe(bytes, dstFormat, 4);
    AppendLe(bytes, uint32_t(srcCount), 4);
    AppendLe(bytes, uint32_t(dstCount), 4);
    bytes.push_back(flags);
    Append(bytes, payload);
    return bytes;
  }
};

// A frame made from the payload, compressed and decoded again in every way
// the codec offers for its format.
struct RoundTripInput {
  enum Flag : uint8_t {
    kKeepTimingWords = 1,  // the timing words come from the payload too
    kActiveStream = 2,     // a full frame is compressed into an active stream
    kWideValues = 4,       // 16-bit words keep bits 10 to 15 of the payload
    kIntoSixteenBits = 8,  // the stream is also decoded into 16-bit words
    kIntoFullFrame = 16,   // an active-video stream also into a full frame
    kTruncate = 32,        // the stream, cut short, is refused
  };

  // Bit 0: 625 lines (else 525); bit 1: active video (else full frame);
  // bits 2 and 3: 8-bit (0), 10-bit packed (1) or 16-bit (2, 3) samples.
  uint8_t format = 0;
  uint8_t flags = 0;
  uint16_t shortfall = 0;  // the capacity too small by shortfall + 1 bytes

  QxSdiFormat FormatWord() const {
    QxSdiFormat word = (format & 1) ? QXAPI_SDIFMT_625_LINES : QXAPI_SDIFMT_525_LINES;
    word |= (format & 2) ? QXAPI_SDIFMT_ACTIVE_VIDEO : QXAPI_SDIFMT_FULL_FRAME;
    const int width = (format >> 2) & 3;
    word |= width == 0 ? QXAPI_SDIFMT_8BIT : width == 1 ? QXAPI_SDIFMT_10BIT : QXAPI_SDIFMT_16BIT;
    return word;
  }

  static RoundTripInput Read(HeaderReader& in) {
    RoundTripInput input;
    input.format = in.Byte();
    input.flags = in.Byte();
    input.shortfall = in.Le16();
    return input;
  }

  std::vector<uint8_t> Encode(const std::vector<uint8_t>& payload) const {
    std::vector<uint8_t> bytes{format, flags};
    AppendLe(bytes, shortfall, 2);
    Append(bytes, payload);
    return bytes;
  }
};

// A run of the .qxsdi converter on a file that holds the payload.
struct ConverterInput {
  enum Flag : uint8_t {
    kCompress = 1,    // -c
    kUncompress = 2,  // -u
  };
  uint8_t flags = 0;

  static ConverterInput Read(HeaderReader& in) { return ConverterInput{in.Byte()}; }

  std::vector<uint8_t> Encode(const std::vector<uint8_t>& file) const {
    std::vector<uint8_t> bytes{flags};
    Append(bytes, file);
    return bytes;
  }
};

// A client of a pipe server instance that sends the payload through a plain
// socket: the request byte, then messages as 4-byte little-endian lengths
// and bytes, or anything else.
struct PipeStreamInput {
  enum Flag : uint8_t {
    kByteMode = 0x80,  // the instance reads in byte mode, not message mode
  };

  uint16_t readSize = 0;  // the server reads 1 + 2 * readSize bytes at a time
  uint8_t sendShift = 0;  // the client sends 2^(sendShift & 15) bytes at a time
  uint8_t flags = 0;      // the flags, and in bits 0 to 6 the receive limit in KiB

  // So that one input costs a bounded number of calls, a long stream is read
  // in at least 1/1024 of its length at a time, and sent in at least 1/64.
  std::size_t ReadBytes(std::size_t stream) const {
    return std::max(1 + 2 * std::size_t(readSize), stream / 1024);
  }
  std::size_t SendBytes(std::size_t stream) const {
    return std::max(std::size_t(1) << (sendShift & 15), stream / 64);
  }
  // The instance's nInBufferSize (0: the smallest).
  uint32_t InBufferSize() const { return uint32_t(flags & 0x7F) * 1024; }

  static PipeStreamInput Read(HeaderReader& in) {
    PipeStreamInput input;
    input.readSize = in.Le16();
    input.sendShift = in.Byte();
    input.flags = in.Byte();
    return input;
  }

  std::vector<uint8_t> Encode(const std::vector<uint8_t>& stream) const {
    std::vector<uint8_t> bytes;
    AppendLe(bytes, readSize, 2);
    bytes.push_back(sendShift);
    bytes.push_back(flags);
    Append(bytes, stream);
    return bytes;
  }
};

// ParseOptions takes the payload split at its zero bytes as the arguments
// after the program name; it has no header.

}  // namespace qxfuzz

#endif
