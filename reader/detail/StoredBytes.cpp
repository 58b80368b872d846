// SPDX-License-Identifier: MIT
#include "reader/detail/StoredBytes.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/ScratchBuffer.h"

namespace quarvel {

namespace {

// Bytes a step moves: large, so that the sink is called rarely.
constexpr size_t kStoredStep = 1 << 20;

// Moves `len` bytes by calls of `step(want)`, each returning what it moved;
// fewer than wanted means the book has ended.
template <typename Step>
void InSteps(int64_t len, Step step) {
  while (len > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(len, kStoredStep));
    const size_t got = step(want);
    if (got < want) throw EReadError::ReadBeyondEnd();
    len -= static_cast<int64_t>(got);
  }
}

}  // namespace

void ReadStoredBytes(FileStream& book, int64_t len, const std::function<void(const char*, size_t)>& sink) {
  if (len <= 0) return;
  ScratchBuffer block(static_cast<size_t>(std::min<int64_t>(len, kStoredStep)));
  InSteps(len, [&](size_t want) {
    const size_t got = book.Read(block.data(), want);
    if (got > 0) sink(reinterpret_cast<const char*>(block.data()), got);
    return got;
  });
}

}  // namespace quarvel
