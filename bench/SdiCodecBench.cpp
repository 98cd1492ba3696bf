// Throughput of the SD-SDI frame codec on a 625-line full frame, with memcpy
// and zstd level 1 of the same frame bytes in the same run as yardsticks.
//
//   sdi-codec-bench [--qx_working_set_mib=N] [Google Benchmark flags]
//
// Every benchmark walks through a ring of frames whose source and
// destination slots together take more than the last-level cache (or N MiB),
// so that frames come from and go to memory as in a real conversion. The
// ring repeats a few distinct frames (different noise variants).
//
// Counters: bytes/s is of the uncompressed side (for the repacking, the
// 16-bit side), items/s is frames/s, and "compressed" the mean size of a
// compressed frame, of this codec's stream or of zstd's frame.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdi/QxSdi.h"
#include "sdi/QxSdiCompress.h"
#include "sdi/QxSdiDecompress.h"
#include "sdi/QxSdiUtility.h"
#include "testing/SdiFrameFixture.h"

namespace {

constexpr QxSdiFormat k625Full = QXAPI_SDIFMT_625_LINES | QXAPI_SDIFMT_FULL_FRAME;
constexpr QxSdiFormat k8 = k625Full | QXAPI_SDIFMT_8BIT;
constexpr QxSdiFormat k10 = k625Full | QXAPI_SDIFMT_10BIT;
constexpr QxSdiFormat k16 = k625Full | QXAPI_SDIFMT_16BIT;
// The stream capacity callers give: the worst-case stream of this frame,
// 2,150,004 bytes, rounded up to 8.
constexpr int kCapacity = 2150008;
// The output buffer the converter gives every frame.
constexpr int kConverterCapacity = 8 << 20;
constexpr int kDistinctFrames = 4;
constexpr int kZstdLevel = 1;

size_t gWorkingSetBytes = 0;
bool gFailed = false; // a benchmark's operation failed: the exit status says so

struct Picture {
  const char* name;
  qxtest::SdiPicture picture;
};
const Picture kPictures[] = {{"Flat", qxtest::SdiPicture::Flat},
                             {"Natural", qxtest::SdiPicture::Natural},
                             {"Noise", qxtest::SdiPicture::Noise}};

const char* WidthName(QxSdiFormat format) {
  return (format & QXAPI_SDIFMT_8BIT) ? "8bit" : (format & QXAPI_SDIFMT_10BIT) ? "10bit" : "16bit";
}

int FrameBytes(QxSdiFormat format) { return QxSdiUtility::BytesPerFrame(format); }

using Payloads = std::vector<std::vector<uint8_t>>;

// Equal slots, 64-byte aligned, every page touched before timing starts.
class Ring {
public:
  Ring(size_t slotBytes, size_t slots)
      : slotBytes_((slotBytes + 63) / 64 * 64), slots_(slots),
        data_(static_cast<uint8_t*>(std::aligned_alloc(64, slotBytes_ * slots_))) {
    if (!data_) {
      std::fprintf(stderr, "sdi-codec-bench: out of memory\n");
      std::exit(1);
    }
    std::memset(data_.get(), 0, slotBytes_ * slots_);
  }
  uint8_t* operator[](size_t i) const { return data_.get() + (i % slots_) * slotBytes_; }
  size_t Slots() const { return slots_; }

private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  size_t slotBytes_;
  size_t slots_;
  std::unique_ptr<uint8_t, Free> data_;
};

// The source frames (the distinct payloads repeated) and room for the
// results, enough slots of both to exceed the working set.
struct Rings {
  Rings(const Payloads& payloads, size_t dstSlotBytes)
      : srcBytes(SizesOf(payloads)),
        src(*std::max_element(srcBytes.begin(), srcBytes.end()), SlotsFor(payloads, dstSlotBytes)),
        dst(dstSlotBytes, src.Slots()) {
    for (size_t i = 0; i < src.Slots(); ++i)
      std::memcpy(src[i], payloads[i % payloads.size()].data(), payloads[i % payloads.size()].size());
  }
  int SrcBytes(size_t i) const { return srcBytes[i % srcBytes.size()]; }

  std::vector<int> srcBytes;
  Ring src, dst;

private:
  static std::vector<int> SizesOf(const Payloads& payloads) {
    std::vector<int> sizes;
    for (const auto& p : payloads)
      sizes.push_back(int(p.size()));
    return sizes;
  }
  static size_t SlotsFor(const Payloads& payloads, size_t dstSlotBytes) {
    const size_t perSlot = payloads[0].size() + dstSlotBytes;
    const size_t n = std::max<size_t>(1, (gWorkingSetBytes + perSlot - 1) / perSlot);
    return (n + payloads.size() - 1) / payloads.size() * payloads.size();
  }
};

// One set of rings at a time: Google Benchmark calls a benchmark's function
// several times (to size the run, and once per repetition), and the rings
// take hundreds of MiB.
Rings& Prepared(const std::string& key, const std::function<Payloads()>& make, size_t dstSlotBytes) {
  static std::string cachedKey;
  static std::unique_ptr<Rings> cached;
  if (key != cachedKey || !cached) {
    cached.reset();
    cached = std::make_unique<Rings>(make(), dstSlotBytes);
    cachedKey = key;
  }
  return *cached;
}

QxSdi& Codec() {
  static QxSdi codec;
  return codec;
}
const QxSdiCompress& Encoder() {
  static const QxSdiCompress encoder;
  return encoder;
}
const QxSdiDecompress& Decoder() {
  static const QxSdiDecompress decoder;
  return decoder;
}

Payloads Frames(QxSdiFormat format, const Picture& picture) {
  Payloads frames;
  for (uint32_t variant = 1; variant <= kDistinctFrames; ++variant)
    frames.push_back(qxtest::MakeSdiFrame(format, picture.picture, variant));
  return frames;
}

// The codec's streams of the frames (made from 10-bit samples for 10 and 16).
Payloads Streams(QxSdiFormat format, const Picture& picture) {
  Payloads streams;
  for (auto& frame : Frames(format, picture)) {
    std::vector<uint8_t> stream(kCapacity);
    int srcBytes = int(frame.size()), dstBytes = kCapacity;
    if (Codec().ConvertFrame(frame.data(), &srcBytes, format, stream.data(), &dstBytes,
                             format | QXAPI_SDIFMT_HUFFMAN) != QXAPI_OK) {
      std::fprintf(stderr, "sdi-codec-bench: the codec refused a fixture frame\n");
      std::exit(1);
    }
    stream.resize(size_t(dstBytes));
    streams.push_back(std::move(stream));
  }
  return streams;
}

Payloads ZstdFrames(QxSdiFormat format, const Picture& picture) {
  Payloads packed;
  for (auto& frame : Frames(format, picture)) {
    std::vector<uint8_t> out(ZSTD_compressBound(frame.size()));
    out.resize(ZSTD_compress(out.data(), out.size(), frame.data(), frame.size(), kZstdLevel));
    packed.push_back(std::move(out));
  }
  return packed;
}

// One frame's work: source, its byte count, destination; returns the bytes
// produced (the compressed size for an encoder), or -1 on failure.
using Op = std::function<int64_t(const uint8_t* src, int srcBytes, uint8_t* dst)>;

struct Case {
  std::string name;
  std::function<Payloads()> sources;
  size_t dstSlotBytes;
  int64_t uncompressedBytes;
  Op op;
  // Whether the op's result or the sources' size is the compressed size.
  enum { kNone, kResult, kSource } compressed;
};

void Run(benchmark::State& state, const Case& c) {
  Rings& rings = Prepared(c.name, c.sources, c.dstSlotBytes);
  size_t i = 0;
  int64_t produced = 0;
  for (auto _ : state) {
    const int64_t n = c.op(rings.src[i], rings.SrcBytes(i), rings.dst[i]);
    if (n < 0) {
      state.SkipWithError("the operation failed");
      gFailed = true;
      break;
    }
    produced += n;
    ++i;
  }
  benchmark::ClobberMemory();
  state.SetBytesProcessed(int64_t(state.iterations()) * c.uncompressedBytes);
  state.SetItemsProcessed(int64_t(state.iterations()));
  if (c.compressed == Case::kResult && state.iterations() > 0)
    state.counters["compressed"] = double(produced) / double(state.iterations());
  if (c.compressed == Case::kSource) {
    double sum = 0;
    for (int n : rings.srcBytes)
      sum += n;
    state.counters["compressed"] = sum / double(rings.srcBytes.size());
  }
}

void Add(Case c) {
  const std::string name = c.name;
  benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& state) { Run(state, c); })
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime();
}

// This codec's operations on one picture.
void AddCodec(const Picture& p) {
  const std::string pic = p.name;
  auto frames = [p](QxSdiFormat f) { return [f, p] { return Frames(f, p); }; };
  auto streams = [p](QxSdiFormat f) { return [f, p] { return Streams(f, p); }; };
  auto compress = [](QxSdiFormat f) -> Op {
    return [f](const uint8_t* src, int srcBytes, uint8_t* dst) -> int64_t {
      int n = kCapacity;
      const QxStatus s =
          (f & QXAPI_SDIFMT_8BIT)
              ? Encoder().Compress8(src, srcBytes, f, reinterpret_cast<uint32_t*>(dst), &n, f)
              : Encoder().Compress16(reinterpret_cast<const uint16_t*>(src), srcBytes, f,
                                     reinterpret_cast<uint32_t*>(dst), &n, f);
      return s == QXAPI_OK ? n : -1;
    };
  };
  using DecodeFn = bool (QxSdiDecompress::*)(const uint32_t*, int*, QxSdiFormat, uint8_t*, int*,
                                             QxSdiFormat) const;
  auto decompress = [](QxSdiFormat f, DecodeFn decode) -> Op {
    return [=](const uint8_t* src, int srcBytes, uint8_t* dst) -> int64_t {
      int n = 0;
      const bool ok = (Decoder().*decode)(reinterpret_cast<const uint32_t*>(src), &srcBytes,
                                          f | QXAPI_SDIFMT_HUFFMAN, dst, &n, f);
      return ok ? n : -1;
    };
  };
  const Op decode16 = [](const uint8_t* src, int srcBytes, uint8_t* dst) -> int64_t {
    int n = 0;
    const bool ok = Decoder().Decompress16(reinterpret_cast<const uint32_t*>(src), &srcBytes,
                                           k16 | QXAPI_SDIFMT_HUFFMAN,
                                           reinterpret_cast<uint16_t*>(dst), &n, k16);
    return ok ? n : -1;
  };
  auto repack = [](QxSdiFormat from) -> Op {
    return [=](const uint8_t* src, int srcBytes, uint8_t* dst) -> int64_t {
      int n = 0;
      const QxStatus s = (from & QXAPI_SDIFMT_10BIT)
                             ? QxSdiUtility::Unpack10To16(src, &srcBytes, from, dst, &n)
                             : QxSdiUtility::Pack16To10(src, &srcBytes, from, dst, &n);
      return s == QXAPI_OK ? n : -1;
    };
  };
  auto convert10 = [](int capacity) -> Op {
    return [capacity](const uint8_t* src, int srcBytes, uint8_t* dst) -> int64_t {
      int n = capacity;
      const QxStatus s =
          Codec().ConvertFrame(src, &srcBytes, k10, dst, &n, k10 | QXAPI_SDIFMT_HUFFMAN);
      return s == QXAPI_OK ? n : -1;
    };
  };

  Add({"Compress16/" + pic, frames(k16), kCapacity, FrameBytes(k16), compress(k16), Case::kResult});
  Add({"Compress8/" + pic, frames(k8), kCapacity, FrameBytes(k8), compress(k8), Case::kResult});
  Add({"ConvertFrame10/" + pic, frames(k10), kCapacity, FrameBytes(k10), convert10(kCapacity),
       Case::kResult});
  // As the converter calls it: the encoder clears the capacity after the stream.
  Add({"ConvertFrame10Into8MiB/" + pic, frames(k10), kConverterCapacity, FrameBytes(k10),
       convert10(kConverterCapacity), Case::kResult});
  Add({"Decompress16/" + pic, streams(k16), size_t(FrameBytes(k16)), FrameBytes(k16), decode16,
       Case::kSource});
  Add({"Decompress10/" + pic, streams(k10), size_t(FrameBytes(k10)), FrameBytes(k10),
       decompress(k10, &QxSdiDecompress::Decompress10), Case::kSource});
  Add({"Decompress8/" + pic, streams(k8), size_t(FrameBytes(k8)), FrameBytes(k8),
       decompress(k8, &QxSdiDecompress::Decompress8), Case::kSource});
  Add({"Unpack10To16/" + pic, frames(k10), size_t(FrameBytes(k16)), FrameBytes(k16),
       repack(k10), Case::kNone});
  Add({"Pack16To10/" + pic, frames(k16), size_t(FrameBytes(k10)), FrameBytes(k16),
       repack(k16), Case::kNone});
}

// memcpy and zstd level 1 of the same frame bytes.
void AddPeers(QxSdiFormat f, const Picture& p) {
  const std::string suffix = std::string("/") + WidthName(f) + "/" + p.name;
  const int64_t bytes = FrameBytes(f);
  const auto frames = [f, p] { return Frames(f, p); };
  Add({"Memcpy" + suffix, frames, size_t(bytes), bytes,
       [](const uint8_t* src, int srcBytes, uint8_t* dst) -> int64_t {
         std::memcpy(dst, src, size_t(srcBytes));
         return srcBytes;
       },
       Case::kNone});
  const size_t bound = ZSTD_compressBound(size_t(bytes));
  Add({"ZstdCompress" + suffix, frames, bound, bytes,
       [bound](const uint8_t* src, int srcBytes, uint8_t* dst) -> int64_t {
         static ZSTD_CCtx* const cctx = ZSTD_createCCtx();
         const size_t n = ZSTD_compressCCtx(cctx, dst, bound, src, size_t(srcBytes), kZstdLevel);
         return ZSTD_isError(n) ? -1 : int64_t(n);
       },
       Case::kResult});
  Add({"ZstdDecompress" + suffix, [f, p] { return ZstdFrames(f, p); }, size_t(bytes), bytes,
       [bytes](const uint8_t* src, int srcBytes, uint8_t* dst) -> int64_t {
         static ZSTD_DCtx* const dctx = ZSTD_createDCtx();
         const size_t n = ZSTD_decompressDCtx(dctx, dst, size_t(bytes), src, size_t(srcBytes));
         return ZSTD_isError(n) ? -1 : int64_t(n);
       },
       Case::kSource});
}

size_t LastLevelCacheBytes() {
#ifdef _SC_LEVEL3_CACHE_SIZE
  const long l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
  if (l3 > 0)
    return size_t(l3);
#endif
  return size_t(32) << 20;
}

// Takes --qx_working_set_mib=N out of the arguments.
size_t WorkingSetFromArgs(int* argc, char** argv) {
  const char kFlag[] = "--qx_working_set_mib=";
  size_t bytes = LastLevelCacheBytes() * 3 / 2;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0)
      bytes = size_t(std::strtoul(argv[i] + sizeof kFlag - 1, nullptr, 10)) << 20;
    else
      argv[kept++] = argv[i];
  }
  *argc = kept;
  return bytes;
}

} // namespace

int main(int argc, char** argv) {
  gWorkingSetBytes = WorkingSetFromArgs(&argc, argv);
  benchmark::AddCustomContext("working set per benchmark (MiB)",
                              std::to_string(gWorkingSetBytes >> 20));
  for (const Picture& p : kPictures) {
    AddCodec(p);
    for (QxSdiFormat f : {k16, k10, k8})
      AddPeers(f, p);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return gFailed ? 1 : 0;
}
