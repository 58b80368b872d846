// SPDX-License-Identifier: MIT
#include "reader/PagedEntry.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"

namespace quarvel {

int32_t PagedEntry::PageContentSize(int32_t k) const {
  const int64_t before = static_cast<int64_t>(rb::kPageSize) * (static_cast<int64_t>(k) - 1);
  return static_cast<int32_t>(std::clamp<int64_t>(length - before, 0, rb::kPageSize));
}

int64_t PagedEntry::ContentSize() const {
  return std::min<int64_t>(length, static_cast<int64_t>(rb::kPageSize) * pageCount);
}

void PagedEntry::CheckLengthFitsPages() const {
  if (length > static_cast<int64_t>(rb::kPageSize) * pageCount)
    throw EFormatError("length " + std::to_string(length) + " needs more than the entry's " +
                       std::to_string(pageCount) + " pages");
}

PagedEntryFault ParsePagedEntry(const unsigned char* header, int32_t entryOffset, int32_t maxPages, PagedEntry& entry) {
  entry.pageCount = ReadLE32(header + rb::kPageCountOffset);
  entry.length = ReadLE32(header + rb::kUncompressedLengthOffset);
  if (entry.pageCount < 0 || entry.length < 0) return PagedEntryFault::kNegative;
  if (entry.pageCount > maxPages) return PagedEntryFault::kTooManyPages;
  entry.firstPage = rb::FirstPagePosition(entryOffset, entry.pageCount);
  return PagedEntryFault::kNone;
}

PagedEntry ReadPagedEntry(FileStream& book, int32_t entryOffset, int32_t maxPages) {
  book.Seek(entryOffset);
  unsigned char header[rb::kPageSizesOffset];
  book.ReadBuffer(header, sizeof header);
  PagedEntry entry;
  switch (ParsePagedEntry(header, entryOffset, maxPages, entry)) {
    case PagedEntryFault::kNone:
      break;
    case PagedEntryFault::kNegative:
      throw EFormatError("negative page count or length (N = " + std::to_string(entry.pageCount) +
                         ", L = " + std::to_string(entry.length) + ")");
    case PagedEntryFault::kTooManyPages:
      throw EFormatError("page count " + std::to_string(entry.pageCount) + " exceeds " + std::to_string(maxPages));
  }
  return entry;
}

void ReadPageStarts(FileStream& book, const PagedEntry& entry, std::span<int64_t> starts) {
  const auto pages = static_cast<size_t>(std::max(entry.pageCount, 0));
  const size_t room = starts.empty() ? 0 : starts.size() - 1;
  if (pages > room) throw EFormatError("page count " + std::to_string(pages) + " exceeds " + std::to_string(room));
  std::array<unsigned char, 4 * kPageSizesPerRead> block;
  starts[0] = 0;
  for (size_t done = 0; done < pages;) {
    const size_t count = std::min(pages - done, kPageSizesPerRead);
    book.ReadBuffer(block.data(), 4 * count);
    for (size_t j = 0; j < count; ++j, ++done) starts[done + 1] = starts[done] + ReadLE32(&block[4 * j]);
  }
}

}  // namespace quarvel
