// SPDX-License-Identifier: MIT
// Trbfile: random access to one compressed entry (FOpen, FRead, FClose).
//
// FOpen reads the entry's page sizes once and keeps their running sums, so
// FRead reaches the first page of its range with one positioning step and
// reads and inflates only the pages the range covers. The open stream is the
// only file a reader keeps open between calls.
//
// States: Closed (no stream, OpenFlag false), Held (a stored entry was
// opened: the book is held, OpenFlag stays false and FRead gives "") and Open
// (OpenFlag true; IsOpen, LenOpen and the page table describe the entry).
// The properties are plain fields a caller may write; FRead trusts none of
// them further than its own tables reach.

#include <algorithm>
#include <exception>
#include <span>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "reader/PagedEntry.h"
#include "reader/detail/PageInflate.h"
#include "reader/rbfile.h"

namespace quarvel {

void Trbfile::FOpen(int32_t index) {
  if (openFlag_ || openStream_) FClose();
  if (nfiles_ == 0) GetTocContent();
  if (nfiles_ < 1) return;
  pageStart_[0] = 0;
  openPages_ = 0;
  openFirstPage_ = 0;
  const rb::TocEntry entry = EntryFor(index);
  try {
    openStream_ = OpenBook();
    openStream_->Seek(entry.offset);
    if (entry.type != rb::kTypeCompressed) return;
    // An entry whose L needs pages it does not have is refused here rather
    // than failing later in the middle of a read: every byte below LenOpen
    // must lie in a page of the table.
    const PagedEntry paged = ReadPagedEntry(*openStream_, entry.offset, rb::kMaxOpenPages);
    paged.CheckLengthFitsPages();
    ReadPageStarts(*openStream_, paged, pageStart_);
    openPages_ = paged.pageCount;
    openFirstPage_ = paged.firstPage;
    lenOpen_ = paged.length;
    isOpen_ = index;
    openFlag_ = true;
  } catch (EQuarvelError& e) {
    FClose();
    e.SetContext({"Cannot open", filename_, index, entry.name});
    throw;
  }
}

// Positioning: each page is read from its own first byte, and the stream is
// moved only when it does not already stand there. Pages of one read follow
// each other in the book, so a read positions at most once, before its first
// page; after FOpen the stream stands at page 1 and after a read at the page
// that follows the read's last page, so a caller that reads front to back
// (what SequentialRead announces) is never positioned at all. A read that does
// not follow the previous one is positioned all the same: the stream's place
// alone never decides which page's bytes are taken.
std::string Trbfile::FRead(int32_t pos, int32_t len) {
  // Negative arguments read nothing and leave the entry as it is.
  if (pos >= lenOpen_ || pos < 0 || len < 0) return {};
  const int64_t count = std::min<int64_t>(len, static_cast<int64_t>(lenOpen_) - pos);
  const int32_t first = pos / rb::kPageSize + 1;
  const int32_t skip = pos % rb::kPageSize;
  // The range's last byte, counted from the first byte of page `first`. With
  // count 0 and skip 0 it is -1: one page is read and none of its bytes taken.
  const int64_t last = skip + count - 1;
  const int64_t pages = last / rb::kPageSize + 1;
  const int64_t end = last % rb::kPageSize;

  std::string result;
  try {
    if (!openStream_) throw EReadError("no book is held");
    const PagedEntry entry{openPages_, lenOpen_, openFirstPage_};
    const std::span<const int64_t> starts(pageStart_.data(), static_cast<size_t>(openPages_) + 1);
    result.reserve(static_cast<size_t>(
        std::clamp<int64_t>(static_cast<int64_t>(openPages_ - first + 1) * rb::kPageSize, 0, count)));
    std::array<unsigned char, rb::kPageSize> page;
    PageInflater inflater;
    for (int64_t j = 1; j <= pages; ++j) {
      // A page beyond the table (LenOpen written by a caller) fails here.
      const auto k = static_cast<int32_t>(first + j - 1);
      const size_t size = inflater.InflatePage(*openStream_, entry, starts, k, page);
      const size_t from = j == 1 ? static_cast<size_t>(skip) : 0;
      const size_t to = j == pages ? std::min<size_t>(static_cast<size_t>(end + 1), size) : size;
      if (from >= to) continue;
      // A page's share is text: it ends before its first zero byte.
      const unsigned char* stop = std::find(page.data() + from, page.data() + to, 0);
      result.append(reinterpret_cast<const char*>(page.data() + from), reinterpret_cast<const char*>(stop));
    }
  } catch (const std::exception&) {
    // Corrupt data, a read failure or exhausted memory: the entry is closed
    // and the shares of the pages before the failing one are the result.
    FClose();
  }
  return result;
}

void Trbfile::FClose() {
  isOpen_ = 0;
  lenOpen_ = 0;
  openFlag_ = false;
  openStream_.reset();
}

}  // namespace quarvel
