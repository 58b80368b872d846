// SPDX-License-Identifier: MIT
#pragma once
// The header of a compressed entry -- page count N, uncompressed length L and
// the N compressed page sizes -- read and checked in one place for every
// reader of compressed content: extraction, random access, the excerpt and
// quarvel-cli cat. Pages themselves are inflated by PageInflater::InflatePage.

#include <cstddef>
#include <cstdint>
#include <span>

#include "reader/RbFormat.h"

namespace quarvel {

class FileStream;

// A compressed entry as its header states it.
struct PagedEntry {
  int32_t pageCount = 0;  // N, 0 .. the caller's page limit
  int32_t length = 0;     // L, 0 or more; may claim more than the pages hold
  int64_t firstPage = 0;  // position of page 1's first byte in the book

  // The bytes page k (1-based) holds: 4096, fewer in the page that holds
  // byte L - 1, and 0 for a page wholly beyond L. Pages beyond N are not
  // looked at here (InflatePage refuses them).
  int32_t PageContentSize(int32_t k) const;
  // min(L, 4096 x N): what the pages can give.
  int64_t ContentSize() const;
  // Raises EFormatError when L needs more pages than the entry has, so that
  // every byte 0 .. L - 1 lies in a page that exists.
  void CheckLengthFitsPages() const;
};

// Page sizes are read in blocks of this many; the list itself may be long.
inline constexpr size_t kPageSizesPerRead = 1024;

// What is wrong with a compressed entry's header, if anything.
enum class PagedEntryFault { kNone, kNegative, kTooManyPages };

// Reads N and L from header[0 .. rb::kPageSizesOffset), the first bytes of
// the compressed entry at `entryOffset`, into `entry` (firstPage too).
// Returns kNegative for a negative N or L and kTooManyPages for an N above
// `maxPages`; `entry` then holds N and L as read.
PagedEntryFault ParsePagedEntry(const unsigned char* header, int32_t entryOffset, int32_t maxPages, PagedEntry& entry);

// Reads N and L of the compressed entry at `entryOffset` and leaves the book
// at the first page size. Raises EReadError("seek beyond end of file" or
// "read beyond end of file") for a header outside the book, EFormatError for
// a negative N or L ("negative page count or length (N = .., L = ..)") and
// for an N above `maxPages` ("page count .. exceeds ..").
PagedEntry ReadPagedEntry(FileStream& book, int32_t entryOffset, int32_t maxPages);

// Reads the N page sizes that follow the header (the book must stand where
// ReadPagedEntry left it) as running sums: starts[0] = 0 and starts[k] =
// S(1) + ... + S(k), so page k begins starts[k - 1] bytes after page 1 and
// its compressed size is starts[k] - starts[k - 1]. Sizes are not judged
// here; a negative one is refused when its page is inflated. Writes
// starts[0 .. N] only; raises EFormatError when `starts` has no room for them
// and EReadError("read beyond end of file") when the list is cut short.
void ReadPageStarts(FileStream& book, const PagedEntry& entry, std::span<int64_t> starts);

}  // namespace quarvel
