#ifndef QX_FUZZ_EXACTBLOCK_H
#define QX_FUZZ_EXACTBLOCK_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qxfuzz {

// A buffer of which exactly `size` bytes may be touched: AddressSanitizer
// reports any access beyond them, as it would for a heap block of that size.
//
// Frames are megabytes, and under the sanitizer every fresh heap block of
// that size is new memory from the system, which costs thousands of page
// faults an input. So blocks come from arenas that are kept and reused, with
// everything past the block's end marked unaddressable, and the whole arena
// once the block is gone.
class ExactBlock {
 public:
  explicit ExactBlock(std::size_t size);
  ExactBlock(const uint8_t* bytes, std::size_t size);  // a copy of the bytes
  ~ExactBlock();
  ExactBlock(const ExactBlock&) = delete;
  ExactBlock& operator=(const ExactBlock&) = delete;
  ExactBlock(ExactBlock&& other) noexcept;
  ExactBlock& operator=(ExactBlock&&) = delete;

  uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> arena_;
  std::size_t arenaSize_ = 0;
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace qxfuzz

#endif
