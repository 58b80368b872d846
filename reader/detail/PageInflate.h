// SPDX-License-Identifier: MIT
#pragma once
// Inflating one page of a compressed entry. Every page is a zlib stream of its
// own, so each gets a fresh inflater that starts at the page's first byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include "base/ScratchBuffer.h"
#include "reader/PagedEntry.h"
#include "reader/RbFormat.h"
#include "reader/detail/ZlibInflate.h"

namespace quarvel {

class FileStream;

class PageInflater {
 public:
  struct Result {
    size_t size = 0;           // bytes written to the output
    bool streamEnded = false;  // the page's zlib stream came to its end
  };

  PageInflater();

  // Inflates the zlib stream that begins at `start` in `book`, taking at most
  // `compressedSize` bytes of it (a page never runs into the next one), into
  // out[0 .. capacity). Stops when `capacity` bytes are out or the stream
  // ends, whichever comes first; nothing is written beyond `capacity`.
  // Raises EReadError("seek beyond end of file") when `start` lies outside the
  // book, EReadError("read beyond end of file") when the book ends first,
  // EReadError("page data cut short") when the page's `compressedSize` bytes
  // are used up first, EZlibError on corrupt data. The book is left where the
  // inflater stopped reading (it reads ahead in blocks of 64 KiB).
  Result Inflate(FileStream& book, int64_t start, int64_t compressedSize, unsigned char* out, size_t capacity);

  // Inflates page k (1-based) of `entry` into `out`: exactly the
  // entry.PageContentSize(k) bytes the page holds, which it returns. A page
  // wholly beyond L is not read and gives 0. Bytes a page inflates to beyond
  // its content are left alone, so byte p of the entry always comes from page
  // p / 4096 + 1 at p % 4096. `starts` are the running page sizes that
  // ReadPageStarts gives. The book is positioned only when it does not
  // already stand at the page's first byte, so pages read in order cost no
  // positioning after the first.
  // Raises EFormatError("page k is beyond the entry's N pages") for a page
  // outside 1 .. N or outside `starts`, EFormatError("page k has a negative
  // compressed size"), EReadError("page k ends after X of Y bytes") for a
  // page that inflates short, and whatever Inflate raises.
  size_t InflatePage(FileStream& book, const PagedEntry& entry, std::span<const int64_t> starts, int32_t k,
                     std::array<unsigned char, rb::kPageSize>& out);

 private:
  ScratchBuffer input_;
  ZlibInflater inflater_;
};

}  // namespace quarvel
