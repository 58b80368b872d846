// SPDX-License-Identifier: MIT
#pragma once
// Large working buffers that are used over and over (stream buffers, page
// runs). Memory fresh from the system costs a page fault for every 4 KiB on
// first touch, and extracting a book makes such buffers per entry, so each
// thread keeps a few of the buffers it let go and hands them out again. The
// keep is small and bounded; content is never cleared or kept.

#include <cstddef>
#include <memory>

namespace quarvel {

class ScratchBuffer {
 public:
  ScratchBuffer() = default;
  explicit ScratchBuffer(size_t size) { Reserve(size); }
  // The block goes to the keep of the thread that lets it go (or back to the
  // system when the keep is full).
  ~ScratchBuffer();
  ScratchBuffer(ScratchBuffer&& other) noexcept;
  ScratchBuffer& operator=(ScratchBuffer&& other) noexcept;
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;

  unsigned char* data() { return block_.get(); }
  const unsigned char* data() const { return block_.get(); }
  size_t capacity() const { return capacity_; }
  // Room for at least `size` bytes; what the buffer held is not kept.
  void Reserve(size_t size);

 private:
  void Release();

  std::unique_ptr<unsigned char[]> block_;
  size_t capacity_ = 0;
};

}  // namespace quarvel
