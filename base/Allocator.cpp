// SPDX-License-Identifier: MIT
#include "base/Allocator.h"

#include <malloc.h>

namespace quarvel {

namespace {

// Freed memory at the top of the heap the allocator keeps.
constexpr int kKeptBytes = 256 << 20;
// What the heap grows by at least, so that it grows a few times, not once
// a page.
constexpr int kGrowthBytes = 16 << 20;
// Blocks larger than this come from the system on their own (and go back
// when freed); smaller ones from the heap, reused. A page's text and a
// book's output are below it.
constexpr int kOwnMappingBytes = 32 << 20;

}  // namespace

void KeepFreedMemoryForReuse() {
#ifdef M_TRIM_THRESHOLD
  mallopt(M_TRIM_THRESHOLD, kKeptBytes);
  mallopt(M_TOP_PAD, kGrowthBytes);
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
#endif
}

}  // namespace quarvel
