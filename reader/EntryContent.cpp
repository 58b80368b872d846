// SPDX-License-Identifier: MIT
#include "reader/EntryContent.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "reader/BookIndex.h"
#include "reader/detail/PageInflate.h"
#include "reader/detail/StoredBytes.h"

namespace quarvel {

EntryContent::EntryContent(const std::string& bookPath, const rb::TocEntry& entry)
    : EntryContent(std::make_unique<FileStream>(bookPath, FileStream::Mode::OpenRead), entry) {}

EntryContent::EntryContent(const FileStream& book, const rb::TocEntry& entry) : EntryContent(book.Another(), entry) {}

EntryContent::EntryContent(const BookIndex& book, int32_t index) : EntryContent(book.File(), book.Entry(index)) {}

// The public constructors all end here, with a stream this object owns, so its seeks move no other
// reader's position.
EntryContent::EntryContent(std::unique_ptr<FileStream> book, const rb::TocEntry& entry)
    : book_(std::move(book)),
      entry_(entry),
      compressed_(entry.type == rb::kTypeCompressed),
      inflater_(std::make_unique<PageInflater>()) {
  // A stored entry has no page table: paged_ and starts_ stay unfilled, and only the compressed
  // paths may use them.
  if (!compressed_) return;
  paged_ = ReadPagedEntry(*book_, entry_.offset, rb::kMaxEntryPages);
  starts_.resize(static_cast<size_t>(paged_.pageCount) + 1);
  ReadPageStarts(*book_, paged_, starts_);
}

// Defined here because the header only declares FileStream and PageInflater, and unique_ptr needs
// the complete types to delete them.
EntryContent::~EntryContent() = default;

int64_t EntryContent::Size() const { return compressed_ ? paged_.ContentSize() : std::max<int64_t>(entry_.length, 0); }

void EntryContent::Read(int64_t pos, int64_t len, const Sink& sink) {
  if (pos < 0 || len < 0)
    throw EIndexError("negative offset or length (" + std::to_string(pos) + ", " + std::to_string(len) + ")");
  // A pos equal to Size() is allowed: len becomes 0 below and sink is never called.
  if (pos > Size())
    throw EIndexError("offset " + std::to_string(pos) + " is beyond the entry's " + std::to_string(Size()) + " bytes");
  // Comparing with what is left avoids pos + len, which could overflow for a huge len.
  len = std::min(len, Size() - pos);
  if (len == 0) return;
  if (compressed_)
    ReadCompressed(pos, len, sink);
  else
    ReadStored(pos, len, sink);
}

void EntryContent::ReadStored(int64_t pos, int64_t len, const Sink& sink) {
  book_->Seek(entry_.offset + pos);
  ReadStoredBytes(*book_, len, sink);
}

// Pages of a range lie back to back in the book, so only the first is
// positioned to; the bytes of each page go out as soon as it is inflated.
void EntryContent::ReadCompressed(int64_t pos, int64_t len, const Sink& sink) {
  // Pages count from 1: pos 5000 with 4096-byte pages gives page 2, from 904.
  auto k = static_cast<int32_t>(pos / rb::kPageSize + 1);
  auto from = static_cast<size_t>(pos % rb::kPageSize);
  while (len > 0) {
    const size_t size = inflater_->InflatePage(*book_, paged_, starts_, k, page_);
    // The inner min keeps the unsigned subtraction from wrapping when a page inflates to fewer
    // than from bytes.
    const size_t take = std::min<size_t>(size - std::min(from, size), static_cast<size_t>(len));
    if (take == 0) break;  // cannot happen below Size(); never loop on it
    // The next page overwrites page_, so the pointer is good only during this call.
    sink(reinterpret_cast<const char*>(page_.data() + from), take);
    len -= static_cast<int64_t>(take);
    from = 0;
    ++k;
  }
}

}  // namespace quarvel
