// SPDX-License-Identifier: MIT
#include "reader/detail/EntryExtraction.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/AtomicFile.h"
#include "base/Directory.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "reader/PagedEntry.h"
#include "reader/PathSafety.h"
#include "reader/detail/StoredBytes.h"

namespace quarvel {

EntryExtraction::EntryExtraction(const FileStream& book, std::vector<Item> items, std::string dir,
                                 const Directory* folder, const std::shared_ptr<WorkerPool>& pool, bool decodeAhead,
                                 EntryProgress& progress, std::string bookName)
    : dir_(std::move(dir)),
      folder_(folder),
      lastFile_(std::make_unique<FileId>()),
      progress_(progress),
      bookName_(std::move(bookName)),
      plan_(std::move(items)),
      book_(book.Another()) {
  if (!decodeAhead) return;
  std::vector<rb::TocEntry> entries;
  entries.reserve(plan_.size());
  for (const Item& p : plan_) entries.push_back(p.entry);
  ahead_.emplace(*book_, std::move(entries), pool);
}

EntryExtraction::~EntryExtraction() = default;

const FileId& EntryExtraction::LastFile() const { return *lastFile_; }

const Directory& EntryExtraction::Folder(const std::string& outPath) {
  if (folder_) return *folder_;
  try {
    ownFolder_ = std::make_unique<Directory>(dir_);
  } catch (const EInOutError& e) {
    throw EFCreateError(outPath, e.ErrorCode());
  }
  folder_ = ownFolder_.get();
  return *folder_;
}

std::optional<size_t> EntryExtraction::Find(const Item& item) {
  for (size_t p = next_; p < plan_.size(); ++p) {
    if (plan_[p].index != item.index) continue;
    if (plan_[p].entry != item.entry) return std::nullopt;
    next_ = p + 1;
    return p;
  }
  return std::nullopt;
}

int64_t EntryExtraction::Write(const Item& item) {
  const rb::TocEntry& entry = item.entry;
  try {
    const std::string outPath = JoinInside(dir_, entry.name);
    if (!IsSafeFileName(entry.name))
      throw EUnsafePathError("name \"" + entry.name + "\" cannot be a file name in \"" + dir_ + "\"");
    if (entry.type == rb::kTypeCompressed) return WriteCompressed(entry, outPath, Find(item));
    return WriteStored(entry, outPath);
  } catch (EQuarvelError& e) {
    e.SetContext({"Cannot extract", bookName_, item.index, entry.name});
    throw;
  }
}

// Copies in large steps (the kernel copies between the files where it can),
// telling the progress after each.
int64_t EntryExtraction::WriteStored(const rb::TocEntry& entry, const std::string& outPath) {
  if (entry.length > 0) book_->Seek(entry.offset);
  AtomicFile file(Folder(outPath), entry.name);
  FileStream& out = file.Stream();
  progress_.Begin(entry.length);
  int32_t done = 0;
  CopyStoredBytes(*book_, std::max<int32_t>(entry.length, 0), out, [&](size_t got) {
    done += static_cast<int32_t>(got);
    if (progress_.Watched())
      progress_.Step(done);
    else
      progress_.Skip(done);
  });
  file.Commit(AtomicFile::Place::Replace);
  *lastFile_ = file.Id();
  const int64_t written = out.Size();
  progress_.Step(0);
  return written;
}

// Inflates page by page, each from its own first byte. Only L decides how
// many bytes are written: pages beyond L add nothing, and an L beyond the
// pages is cut to 4096 × N, so at most min(L, 4096 × N) bytes come out.
//
// Pages decoded ahead come from the pipeline; a page it could not decode is
// inflated here through the zlib stream, which raises that page's error.
// Pages are written and announced strictly in order on this thread, so a
// failure is met exactly where a page-by-page run meets it.
int64_t EntryExtraction::WriteCompressed(const rb::TocEntry& entry, const std::string& outPath,
                                         std::optional<size_t> item) {
  FileStream& book = *book_;
  const PagedEntry paged = ReadPagedEntry(book, entry.offset, rb::kMaxEntryPages);
  starts_.resize(static_cast<size_t>(paged.pageCount) + 1);
  ReadPageStarts(book, paged, starts_);

  AtomicFile file(Folder(outPath), entry.name);
  FileStream& out = file.Stream();
  progress_.Begin(paged.pageCount);
  BookPipeline* ahead = item && ahead_ ? &*ahead_ : nullptr;
  if (ahead) ahead->BeginEntry(*item, paged, starts_);
  const bool watched = progress_.Watched();
  std::array<unsigned char, rb::kPageSize> page;
  for (int32_t k = 1; k <= paged.pageCount;) {
    // With no one to see the file between pages, decoded pages that follow
    // each other go out in one write, past the stream's buffer.
    const unsigned char* data = nullptr;
    size_t size = 0;
    const int32_t pages = ahead ? ahead->Next(k, watched ? 1 : paged.pageCount, data, size) : 0;
    if (pages > 0 && !watched) {
      out.WriteThrough(data, size);
      progress_.Skip(k + pages - 1);
      k += pages;
      continue;
    }
    if (pages == 0) {
      if (!inflater_) inflater_.emplace();
      data = page.data();
      size = inflater_->InflatePage(book, paged, starts_, k, page);
    }
    out.WriteBuffer(data, size);
    progress_.Step(k);
    ++k;
  }
  file.Commit(AtomicFile::Place::Replace);
  *lastFile_ = file.Id();
  if (ahead) ahead->EndEntry();
  const int64_t written = out.Size();
  progress_.Step(0);
  return written;
}

}  // namespace quarvel
