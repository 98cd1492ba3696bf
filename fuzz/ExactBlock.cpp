#include "fuzz/ExactBlock.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace qxfuzz {

namespace {

// Room for the largest frame or stream; a larger block gets an arena of its
// own, which is kept all the same.
constexpr std::size_t kArenaBytes = 4 << 20;

struct Arena {
  std::unique_ptr<uint8_t[]> bytes;
  std::size_t size;
};

// Arenas not in use, all unaddressable. The fuzz targets run one input at a
// time on one thread.
std::vector<Arena>& FreeArenas() {
  static auto* arenas = new std::vector<Arena>;
  return *arenas;
}

Arena TakeArena(std::size_t size) {
  auto& free = FreeArenas();
  auto fits = std::find_if(free.begin(), free.end(), [size](const Arena& a) { return a.size >= size; });
  if (fits == free.end()) {
    const std::size_t bytes = std::max(size, kArenaBytes);
    return Arena{std::unique_ptr<uint8_t[]>(new uint8_t[bytes]), bytes};
  }
  Arena arena = std::move(*fits);
  free.erase(fits);
  return arena;
}

}  // namespace

ExactBlock::ExactBlock(std::size_t size) : size_(size) {
  Arena arena = TakeArena(size);
  arena_ = std::move(arena.bytes);
  arenaSize_ = arena.size;
  data_ = arena_.get();
  ASAN_UNPOISON_MEMORY_REGION(data_, size_);
  ASAN_POISON_MEMORY_REGION(data_ + size_, arenaSize_ - size_);
}

ExactBlock::ExactBlock(const uint8_t* bytes, std::size_t size) : ExactBlock(size) {
  if (size > 0) std::memcpy(data_, bytes, size);
}

ExactBlock::ExactBlock(ExactBlock&& other) noexcept
    : arena_(std::move(other.arena_)),
      arenaSize_(std::exchange(other.arenaSize_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

ExactBlock::~ExactBlock() {
  if (!arena_) return;
  ASAN_POISON_MEMORY_REGION(arena_.get(), arenaSize_);
  FreeArenas().push_back(Arena{std::move(arena_), arenaSize_});
}

}  // namespace qxfuzz
