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
#include "reader/rbfile.h"

namespace quarvel {

namespace {

bool SameEntry(const rb::TocEntry& a, const rb::TocEntry& b) {
  return a.name == b.name && a.length == b.length && a.offset == b.offset && a.type == b.type;
}

}  // namespace

TEntryExtraction::TEntryExtraction(Trbfile& reader, std::span<const int32_t> indices, std::string dir,
                                   const TDirectory* folder)
    : reader_(reader), dir_(std::move(dir)), folder_(folder), lastFile_(std::make_unique<TFileId>()) {
  if (reader.nfiles_ == 0) reader.GetTocContent();
  if (reader.nfiles_ <= 0) return;
  book_ = reader.TryOpenBook();
  if (!book_) return;
  bookName_ = reader.filename_;
  const int32_t last = std::min(reader.nfiles_, rb::kMaxTocEntries);
  for (const int32_t i : indices)
    if (i >= 1 && i <= last) plan_.push_back({i, reader.toc_[static_cast<size_t>(i - 1)]});
  if (!reader.fastInflate_) return;
  std::vector<rb::TocEntry> entries;
  entries.reserve(plan_.size());
  for (const Planned& p : plan_) entries.push_back(p.entry);
  ahead_.emplace(*book_, std::move(entries), reader.WorkerPool());
}

TEntryExtraction::~TEntryExtraction() = default;

const TFileId& TEntryExtraction::LastFile() const { return *lastFile_; }

const TDirectory& TEntryExtraction::Folder(const std::string& outPath) {
  if (folder_) return *folder_;
  try {
    ownFolder_ = std::make_unique<TDirectory>(dir_);
  } catch (const EInOutError& e) {
    throw EFCreateError(outPath, e.ErrorCode());
  }
  folder_ = ownFolder_.get();
  return *folder_;
}

std::optional<size_t> TEntryExtraction::Find(int32_t index, const rb::TocEntry& entry) {
  for (size_t p = next_; p < plan_.size(); ++p) {
    if (plan_[p].index != index) continue;
    if (!SameEntry(plan_[p].entry, entry)) return std::nullopt;
    next_ = p + 1;
    return p;
  }
  return std::nullopt;
}

int64_t TEntryExtraction::Write(int32_t index) {
  Trbfile& r = reader_;
  if (r.nfiles_ == 0) r.GetTocContent();
  if (r.nfiles_ <= 0) return 0;
  // The book opened for the list, unless a handler has named another one
  // since: each entry is read from the book the reader names when it comes.
  std::unique_ptr<TFileStream> other;
  TFileStream* book = book_.get();
  if (!book || r.filename_ != bookName_) {
    other = r.TryOpenBook();
    if (!other) return 0;
    book = other.get();
  }
  const rb::TocEntry entry = r.EntryFor(index);
  const std::optional<size_t> item = book == book_.get() ? Find(index, entry) : std::nullopt;
  const std::string bookName = r.filename_;
  try {
    const std::string outPath = JoinInside(dir_, entry.name);
    if (!IsSafeFileName(entry.name))
      throw EUnsafePathError("name \"" + entry.name + "\" cannot be a file name in \"" + dir_ + "\"");
    if (entry.type == rb::kTypeCompressed) return WriteCompressed(*book, entry, outPath, item);
    return WriteStored(*book, entry, outPath);
  } catch (EQuarvelError& e) {
    e.SetContext({"Cannot extract", bookName, index, entry.name});
    throw;
  }
}

// Copies in large steps (the kernel copies between the files where it can),
// yet keeps the per-byte progress the caller sees: with a handler assigned
// every byte fires OnProgress, without one the position is just advanced.
int64_t TEntryExtraction::WriteStored(TFileStream& book, const rb::TocEntry& entry, const std::string& outPath) {
  Trbfile& r = reader_;
  if (entry.length > 0) book.Seek(entry.offset);
  TAtomicFile file(Folder(outPath), entry.name);
  TFileStream& out = file.Stream();
  r.progressPos_ = 0;
  r.progressMax_ = entry.length;
  CopyStoredBytes(book, std::max<int32_t>(entry.length, 0), out, [&r](size_t got) {
    if (r.OnProgress) {
      for (size_t j = 0; j < got; ++j) r.Progress(r.progressPos_ + 1);
    } else {
      r.progressPos_ += static_cast<int32_t>(got);
    }
  });
  file.Commit(TAtomicFile::Place::Replace);
  *lastFile_ = file.Id();
  const int64_t written = out.Size();
  r.Progress(0);
  return written;
}

// Inflates page by page, each from its own first byte. Only L decides how
// many bytes are written: pages beyond L add nothing, and an L beyond the
// pages is cut to 4096 × N, so at most min(L, 4096 × N) bytes come out.
//
// Pages decoded ahead come from the pipeline; a page it could not decode is
// inflated here through the zlib stream, which raises that page's error.
// Pages are written and announced strictly in order on this thread, so a
// failure leaves the file with exactly the pages before the failing one, as
// a page-by-page run does.
int64_t TEntryExtraction::WriteCompressed(TFileStream& book, const rb::TocEntry& entry, const std::string& outPath,
                                          std::optional<size_t> item) {
  Trbfile& r = reader_;
  const PagedEntry paged = ReadPagedEntry(book, entry.offset, rb::kMaxEntryPages);
  starts_.resize(static_cast<size_t>(paged.pageCount) + 1);
  ReadPageStarts(book, paged, starts_);

  TAtomicFile file(Folder(outPath), entry.name);
  TFileStream& out = file.Stream();
  r.progressPos_ = 0;
  r.progressMax_ = paged.pageCount;
  BookPipeline* ahead = item && ahead_ ? &*ahead_ : nullptr;
  if (ahead) ahead->BeginEntry(*item, paged, starts_);
  std::array<unsigned char, rb::kPageSize> page;
  for (int32_t k = 1; k <= paged.pageCount;) {
    // With no handler to see the file between pages, decoded pages that
    // follow each other go out in one write, past the stream's buffer.
    const unsigned char* data = nullptr;
    size_t size = 0;
    const int32_t pages = ahead ? ahead->Next(k, r.OnProgress ? 1 : paged.pageCount, data, size) : 0;
    if (pages > 0 && !r.OnProgress) {
      out.WriteThrough(data, size);
      r.progressPos_ = k + pages - 1;
      k += pages;
      continue;
    }
    if (pages == 0) {
      if (!inflater_) inflater_.emplace();
      data = page.data();
      size = inflater_->InflatePage(book, paged, starts_, k, page);
    }
    out.WriteBuffer(data, size);
    r.Progress(k);
    ++k;
  }
  file.Commit(TAtomicFile::Place::Replace);
  *lastFile_ = file.Id();
  if (ahead) ahead->EndEntry();
  const int64_t written = out.Size();
  r.Progress(0);
  return written;
}

}  // namespace quarvel
