// SPDX-License-Identifier: MIT
#include "base/ScratchBuffer.h"

#include <array>
#include <utility>

namespace quarvel {

namespace {

// Per thread: at most this many blocks and this many bytes in all.
constexpr size_t kKeptBlocks = 8;
constexpr size_t kKeptBytes = 4 << 20;

// Set once this thread's keep is gone (at its exit): a buffer let go later
// goes straight back to the system. A plain flag, so it outlives the keep.
thread_local bool keepGone = false;

struct Keep {
  ~Keep() { keepGone = true; }

  struct Block {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
  };
  std::array<Block, kKeptBlocks> blocks;
  size_t bytes = 0;

  // The smallest kept block of at least `size` bytes, taken out of the keep.
  Block Take(size_t size) {
    Block* best = nullptr;
    for (Block& b : blocks)
      if (b.data && b.size >= size && (!best || b.size < best->size)) best = &b;
    if (!best) return {};
    bytes -= best->size;
    return std::exchange(*best, Block{});
  }
  // Keeps `block` when there is room; otherwise it is freed.
  void Put(Block block) {
    if (bytes + block.size > kKeptBytes) return;
    for (Block& b : blocks) {
      if (b.data) continue;
      bytes += block.size;
      b = std::move(block);
      return;
    }
  }
};

Keep& ThisThreadsKeep() {
  thread_local Keep keep;
  return keep;
}

}  // namespace

ScratchBuffer::~ScratchBuffer() { Release(); }

ScratchBuffer::ScratchBuffer(ScratchBuffer&& other) noexcept
    : block_(std::move(other.block_)), capacity_(std::exchange(other.capacity_, 0)) {}

ScratchBuffer& ScratchBuffer::operator=(ScratchBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    block_ = std::move(other.block_);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void ScratchBuffer::Reserve(size_t size) {
  if (size <= capacity_) return;
  Release();
  Keep::Block b = keepGone ? Keep::Block{} : ThisThreadsKeep().Take(size);
  if (!b.data) b = {std::make_unique_for_overwrite<unsigned char[]>(size), size};
  block_ = std::move(b.data);
  capacity_ = b.size;
}

void ScratchBuffer::Release() {
  if (!block_) return;
  if (!keepGone) ThisThreadsKeep().Put({std::move(block_), capacity_});
  block_.reset();
  capacity_ = 0;
}

}  // namespace quarvel
