// SPDX-License-Identifier: MIT
#include "base/ScratchBuffer.h"

#include <array>
#include <mutex>
#include <utility>

namespace quarvel {

namespace {

// Per thread: at most this many blocks and this many bytes in all; for the
// threads that have ended, what a pool of 16 keeps.
constexpr size_t kKeptBlocks = 8;
constexpr size_t kKeptBytes = 4 << 20;
constexpr size_t kSpareBlocks = 16 * kKeptBlocks;
constexpr size_t kSpareBytes = 16 << 20;

// Set once this thread's keep is gone (at its exit): a buffer let go later
// goes straight back to the system. A plain flag, so it outlives the keep.
thread_local bool keepGone = false;

struct Block {
  std::unique_ptr<unsigned char[]> data;
  size_t size = 0;
};

// A few blocks, the smallest large enough given out first.
template <size_t kCount, size_t kBytes>
struct Blocks {
  std::array<Block, kCount> blocks;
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
    if (bytes + block.size > kBytes) return;
    for (Block& b : blocks) {
      if (b.data) continue;
      bytes += block.size;
      b = std::move(block);
      return;
    }
  }
};

// What threads that have ended left, for any thread to take up. A thread that
// ends frees nothing so: freeing large blocks while other threads run stops
// every one of them for a moment (the system drops the memory from all their
// views of it), and a pool's workers all end at once. Never destroyed, so
// that a thread ending during the program's exit still finds it; what it
// holds goes with the process.
struct Spares {
  std::mutex mutex;
  Blocks<kSpareBlocks, kSpareBytes> blocks;
};

Spares& TheSpares() {
  static Spares* const spares = new Spares;
  return *spares;
}

struct Keep : Blocks<kKeptBlocks, kKeptBytes> {
  ~Keep() {
    keepGone = true;
    Spares& spares = TheSpares();
    const std::lock_guard lock(spares.mutex);
    for (Block& b : blocks)
      if (b.data) spares.blocks.Put(std::move(b));
  }
};

Keep& ThisThreadsKeep() {
  thread_local Keep keep;
  return keep;
}

// This thread's kept block of at least `size` bytes, else one a thread that
// has ended left, else nothing.
Block TakeKept(size_t size) {
  if (Block b = ThisThreadsKeep().Take(size); b.data) return b;
  Spares& spares = TheSpares();
  const std::lock_guard lock(spares.mutex);
  return spares.blocks.Take(size);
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
  Block b = keepGone ? Block{} : TakeKept(size);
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
