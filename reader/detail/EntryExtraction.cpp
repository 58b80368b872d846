// SPDX-License-Identifier: MIT
#include "reader/detail/EntryExtraction.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "base/AtomicFile.h"
#include "base/Directory.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/WorkerPool.h"
#include "reader/PagedEntry.h"
#include "reader/PathSafety.h"

namespace quarvel {

EntryExtraction::EntryExtraction(const FileStream& book, std::vector<Item> items, std::string dir,
                                 const Directory* folder, const std::shared_ptr<WorkerPool>& pool, bool decodeAhead,
                                 EntryProgress& progress, std::string bookName, bool identify)
    : dir_(std::move(dir)),
      folder_(folder),
      lastFile_(std::make_unique<FileId>()),
      progress_(progress),
      bookName_(std::move(bookName)),
      identify_(identify),
      book_(book.Another()) {
  // An item whose name cannot be a file name is refused before anything is
  // done: none of it is done ahead either.
  for (Item& item : items)
    if (IsSafeFileName(item.entry.name)) plan_.push_back(std::move(item));
  if (!decodeAhead) return;
  decodeAhead_ = true;
  pool_ = pool;
  if (folder_) Ahead(std::nullopt, *folder_);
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

BookPipeline* EntryExtraction::Ahead(std::optional<size_t> item, const Directory& folder) {
  if (!decodeAhead_) return nullptr;
  if (!ahead_) {
    std::vector<rb::TocEntry> entries;
    entries.reserve(plan_.size());
    for (const Item& p : plan_) entries.push_back(p.entry);
    BookPipeline::Options options;
    options.output = &folder;
    options.identity = identify_ ? AtomicFile::Identity::Wanted : AtomicFile::Identity::Unwanted;
    ahead_.emplace(*book_, std::move(entries), pool_, options);
  }
  return item ? &*ahead_ : nullptr;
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
  std::optional<size_t> planned;
  try {
    const std::string outPath = JoinInside(dir_, entry.name);
    if (!IsSafeFileName(entry.name))
      throw EUnsafePathError("name \"" + entry.name + "\" cannot be a file name in \"" + dir_ + "\"");
    planned = Find(item);
    if (entry.type == rb::kTypeCompressed) return WriteCompressed(entry, outPath, planned);
    return WriteStored(entry, outPath, planned);
  } catch (EQuarvelError& e) {
    // What was done ahead of this entry goes with it.
    if (planned && ahead_) ahead_->Drop(*planned);
    e.SetContext({"Cannot extract", bookName_, item.index, entry.name});
    throw;
  } catch (...) {
    if (planned && ahead_) ahead_->Drop(*planned);
    throw;
  }
}

void EntryExtraction::PutInPlace(BookPipeline* ahead, std::unique_ptr<AtomicFile> own, int64_t size) {
  if (ahead) {
    BookPipeline::Finished done = ahead->EndEntry();
    if (done.file) {
      // Writes ahead that the writer's own reading did not take reached
      // beyond what it wrote.
      if (done.extent > size) done.file->Stream().Resize(size);
      own = std::move(done.file);
    }
  }
  own->Commit(AtomicFile::Place::Replace);
  *lastFile_ = own->Id();
}

std::unique_ptr<AtomicFile> EntryExtraction::NewFile(const Directory& folder, const std::string& name) const {
  return std::make_unique<AtomicFile>(folder, name,
                                      identify_ ? AtomicFile::Identity::Wanted : AtomicFile::Identity::Unwanted,
                                      AtomicFile::Naming::Unnamed);
}

// Copies in large blocks, telling the progress after each; blocks copied
// ahead are told as they are come to.
int64_t EntryExtraction::WriteStored(const rb::TocEntry& entry, const std::string& outPath,
                                     std::optional<size_t> item) {
  if (entry.length > 0) book_->Seek(entry.offset);
  const Directory& folder = Folder(outPath);
  BookPipeline* ahead = Ahead(item, folder);
  AtomicFile* file = ahead ? ahead->BeginStored(*item) : nullptr;
  std::unique_ptr<AtomicFile> own;
  if (!file) {
    own = NewFile(folder, entry.name);
    file = own.get();
  }
  const FileStream& out = file->Stream();
  const int64_t length = std::max<int32_t>(entry.length, 0);
  progress_.Begin(entry.length);
  const auto told = [&](int64_t done) {
    if (progress_.Watched())
      progress_.Step(static_cast<int32_t>(done));
    else
      progress_.Skip(static_cast<int32_t>(done));
  };
  int64_t done = 0;
  for (int32_t k = 1; done < length; ++k) {
    const int64_t want = std::min(BookPipeline::kStoredBlock, length - done);
    if (ahead && ahead->Next(k, 1) == 1) {
      done += want;
      told(done);
      continue;
    }
    int64_t got = 0;
    while (got < want) {
      const auto n = static_cast<size_t>(std::min<int64_t>(want - got, kOwnBytes));
      const size_t read = book_->ReadAtShared(entry.offset + done + got, own_.data(), n);
      out.WriteAt(done + got, own_.data(), read);
      got += static_cast<int64_t>(read);
      if (read < n) break;
    }
    done += got;
    told(done);
    if (got < want) throw EReadError::ReadBeyondEnd();
  }
  PutInPlace(ahead, std::move(own), done);
  progress_.Step(0);
  return done;
}

// Inflates page by page, each from its own first byte. Only L decides how
// many bytes are written: pages beyond L add nothing, and an L beyond the
// pages is cut to 4096 × N, so at most min(L, 4096 × N) bytes come out.
//
// Pages done ahead are already in the file; a page the pipeline could not
// do is inflated here through the zlib stream, which raises that page's
// error. Pages are announced strictly in order on this thread, so a failure
// is met exactly where a page-by-page run meets it.
int64_t EntryExtraction::WriteCompressed(const rb::TocEntry& entry, const std::string& outPath,
                                         std::optional<size_t> item) {
  FileStream& book = *book_;
  const PagedEntry paged = ReadPagedEntry(book, entry.offset, rb::kMaxEntryPages);
  starts_.resize(static_cast<size_t>(paged.pageCount) + 1);
  ReadPageStarts(book, paged, starts_);

  const Directory& folder = Folder(outPath);
  BookPipeline* ahead = Ahead(item, folder);
  AtomicFile* file = ahead ? ahead->BeginEntry(*item, paged, starts_) : nullptr;
  std::unique_ptr<AtomicFile> own;
  if (!file) {
    own = NewFile(folder, entry.name);
    file = own.get();
  }
  const FileStream& out = file->Stream();
  progress_.Begin(paged.pageCount);
  const bool watched = progress_.Watched();
  // The pages this thread inflates go out together, as long as they follow
  // each other: own_ holds the bytes [runFrom, runFrom + runBytes) of the
  // file.
  int64_t runFrom = 0, runBytes = 0, written = 0;
  const auto flush = [&] {
    out.WriteAt(runFrom, own_.data(), static_cast<size_t>(runBytes));
    runBytes = 0;
  };
  std::array<unsigned char, rb::kPageSize> page;
  for (int32_t k = 1; k <= paged.pageCount;) {
    const int32_t pages = ahead ? ahead->Next(k, paged.pageCount) : 0;
    if (pages > 0) {
      for (int32_t p = k; p < k + pages; ++p) {
        written += paged.PageContentSize(p);
        if (watched) progress_.Step(p);
      }
      if (!watched) progress_.Skip(k + pages - 1);
      k += pages;
      continue;
    }
    if (!inflater_) inflater_.emplace();
    const size_t size = inflater_->InflatePage(book, paged, starts_, k, page);
    const int64_t at = static_cast<int64_t>(k - 1) * rb::kPageSize;
    if (runBytes > 0 && (runFrom + runBytes != at || runBytes + rb::kPageSize > kOwnBytes)) flush();
    if (runBytes == 0) runFrom = at;
    std::memcpy(own_.data() + runBytes, page.data(), size);
    runBytes += static_cast<int64_t>(size);
    written += static_cast<int64_t>(size);
    progress_.Step(k);
    ++k;
  }
  if (runBytes > 0) flush();
  PutInPlace(ahead, std::move(own), written);
  progress_.Step(0);
  return written;
}

}  // namespace quarvel
