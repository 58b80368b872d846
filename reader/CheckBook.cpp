// SPDX-License-Identifier: MIT
#include "reader/CheckBook.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/WorkerPool.h"
#include "reader/InfoRecord.h"
#include "reader/PagedEntry.h"
#include "reader/RbFormat.h"
#include "reader/detail/BookPipeline.h"
#include "reader/rbfile.h"

namespace quarvel {

namespace {

constexpr std::string_view kDamaged = "the book is damaged: ";

// A page's compressed bytes are read and inflated in pieces of this size:
// no compressor makes a 4096-byte page this large, but a zlib stream may be
// padded without limit.
constexpr size_t kStreamPiece = 64 * 1024;

bool IsEncrypted(int32_t type) { return (type & 1) != 0; }

// One page to decode: its place in the book and the bytes it must give.
struct PageJob {
  int32_t page = 0;  // 1-based
  int64_t pos = 0;
  int64_t size = 0;
  int32_t want = 0;
};

// Inflates a page through zlib and says what is wrong with it: for the
// pages the pipeline did not find sound.
class PageChecker {
 public:
  PageChecker() {
    zlibReady_ = inflateInit(&zlib_) == Z_OK;
    out_.resize(rb::kPageSize + 1);
  }
  ~PageChecker() {
    if (zlibReady_) inflateEnd(&zlib_);
  }
  PageChecker(const PageChecker&) = delete;
  PageChecker& operator=(const PageChecker&) = delete;

  // Empty when the page's bytes are one zlib stream that inflates to exactly
  // job.want bytes and ends exactly where the page ends; else what is wrong.
  std::string Check(const TFileStream& book, const PageJob& job) {
    const size_t capacity = static_cast<size_t>(job.want) + 1;  // one byte more shows a page too long
    if (!zlibReady_ || inflateReset(&zlib_) != Z_OK) throw std::bad_alloc();
    // Input the last page left unread is no part of this one.
    zlib_.next_in = nullptr;
    zlib_.avail_in = 0;
    zlib_.next_out = out_.data();
    zlib_.avail_out = static_cast<uInt>(capacity);
    std::vector<unsigned char> piece;
    int64_t fed = 0;
    int status = Z_OK;
    while (status == Z_OK) {
      if (zlib_.avail_in == 0) {
        if (fed == job.size) break;
        const size_t n = static_cast<size_t>(std::min<int64_t>(job.size - fed, kStreamPiece));
        piece.resize(n);
        if (book.ReadAtShared(job.pos + fed, piece.data(), n) != n) return "cannot be read";
        zlib_.next_in = piece.data();
        zlib_.avail_in = static_cast<uInt>(n);
        fed += static_cast<int64_t>(n);
      }
      status = inflate(&zlib_, Z_NO_FLUSH);
      if (status == Z_BUF_ERROR && zlib_.avail_out > 0) status = Z_OK;  // wants more input
      if (zlib_.avail_out == 0 && status != Z_STREAM_END) break;
    }
    const size_t got = capacity - zlib_.avail_out;
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR)
      return std::string("does not inflate (zlib: ") + (zlib_.msg ? zlib_.msg : "bad data") + ")";
    if (got > static_cast<size_t>(job.want)) return "inflates to more than " + std::to_string(job.want) + " bytes";
    if (status != Z_STREAM_END) {
      if (got < static_cast<size_t>(job.want))
        return "is cut short: it inflates to " + std::to_string(got) + " of " + std::to_string(job.want) + " bytes";
      return "is cut short: its zlib stream does not end";
    }
    if (got < static_cast<size_t>(job.want))
      return "inflates to " + std::to_string(got) + " bytes, not " + std::to_string(job.want);
    const int64_t left = static_cast<int64_t>(zlib_.avail_in) + (job.size - fed);
    if (left > 0) return "has " + std::to_string(left) + (left == 1 ? " byte" : " bytes") + " after its zlib stream";
    return "";
  }

 private:
  z_stream zlib_{};
  bool zlibReady_ = false;
  std::vector<unsigned char> out_;
};

class Checker {
 public:
  Checker(const std::string& path, const std::shared_ptr<TWorkerPool>& pool,
          const std::function<void(double)>& progress, BookCheck& result)
      : path_(path), pool_(pool), progress_(progress), result_(result) {}

  void Run() {
    Trbfile reader;
    reader.SetMaintainConsistancy(true);
    bool infoCutShort = false;
    try {
      reader.SetFilename(path_);
    } catch (const EReadError&) {
      infoCutShort = true;  // reported below with the entry
    }
    if (reader.Probe() != ProbeError::None) {
      // A header that is recognised but leads nowhere is damage; anything
      // else is no book to check.
      const std::string failure = ProbeFailure(reader, path_);
      if (StartsWith(failure, kDamaged))
        Book(failure.substr(kDamaged.size()));
      else
        result_.failure = failure;
      return;
    }
    std::unique_ptr<TFileStream> book;
    try {
      book = std::make_unique<TFileStream>(path_, TFileStream::Mode::OpenRead);
    } catch (const EFOpenError& e) {
      result_.failure = "cannot open: " + SystemErrorText(e.ErrorCode());
      return;
    }
    fileSize_ = book->Size();
    if (reader.Size() != fileSize_)
      Book("the header gives the file size as " + std::to_string(reader.Size()) + " bytes, but the file has " +
           std::to_string(fileSize_));
    result_.entries = reader.Nfiles();
    const int64_t tocEnd =
        static_cast<int64_t>(reader.TocOffset()) + rb::kTocCountSize + rb::kTocEntrySize * reader.Nfiles();
    if (tocEnd > fileSize_) {
      Book("the table of contents (" + std::to_string(reader.Nfiles()) + " entries at offset " +
           std::to_string(reader.TocOffset()) + ") runs past the end of the file");
      return;  // its slots beyond the end read as zero: nothing in them to check
    }

    std::vector<rb::TocEntry> entries;
    for (int32_t i = 1; i <= reader.Nfiles(); ++i)
      entries.push_back({reader.EntryName(i), reader.EntryLength(i), reader.EntryOffset(i), reader.EntryType(i)});
    std::vector<bool> inFile(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const rb::TocEntry& e = entries[i];
      const auto index = static_cast<int32_t>(i + 1);
      if (e.offset < 0 || e.length < 0)
        Entry(index, e.name,
              "has a negative offset or length (offset " + std::to_string(e.offset) + ", length " +
                  std::to_string(e.length) + ")");
      else if (static_cast<int64_t>(e.offset) + e.length > fileSize_)
        Entry(index, e.name, "lies beyond the end of the file");
      else
        inFile[i] = true;
    }
    CheckOverlaps(entries, inFile);

    const int32_t info = FindInfoEntry(reader.Toc());
    if (info > 0 && inFile[static_cast<size_t>(info - 1)]) {
      try {
        ReadInfoLines(*book, entries[static_cast<size_t>(info - 1)], rb::kMaxInfoLines);
      } catch (const EQuarvelError& e) {
        Entry(info, entries[static_cast<size_t>(info - 1)].name,
              "the information record cannot be read: " + e.Message());
      }
    } else if (infoCutShort && info > 0 && inFile[static_cast<size_t>(info - 1)]) {
      Entry(info, entries[static_cast<size_t>(info - 1)].name, "the information record cannot be read");
    }

    // The pages of the compressed entries are decoded ahead, across entries,
    // while this thread reads headers and judges what was decoded.
    std::vector<rb::TocEntry> compressed;
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].type == rb::kTypeCompressed && inFile[i]) compressed.push_back(entries[i]);
    BookPipeline pipeline(*book, std::move(compressed), pool_, true);
    size_t item = 0;  // in the pipeline's entries
    int64_t done = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      const rb::TocEntry& e = entries[i];
      const auto index = static_cast<int32_t>(i + 1);
      if (IsEncrypted(e.type)) {
        result_.encrypted.push_back({index, e.name, "encrypted: its content is not checked", 0, {}});
      } else if (e.type == rb::kTypeCompressed && inFile[i]) {
        CheckCompressed(*book, pipeline, item++, index, e);
      }
      if (inFile[i]) done += e.length;
      if (progress_ && fileSize_ > 0) progress_(static_cast<double>(done) / static_cast<double>(fileSize_));
    }
    std::stable_sort(result_.problems.begin(), result_.problems.end(),
                     [](const BookProblem& a, const BookProblem& b) { return a.entry < b.entry; });
  }

 private:
  void Book(std::string text) { result_.problems.push_back({0, "", std::move(text), 0, {}}); }
  void Entry(int32_t index, const std::string& name, std::string text) {
    result_.problems.push_back({index, name, std::move(text), 0, {}});
  }

  // Two entries overlap when their bytes share a place; each entry is named
  // once, with the first entry before it that it overlaps.
  void CheckOverlaps(const std::vector<rb::TocEntry>& entries, const std::vector<bool>& inFile) {
    std::vector<size_t> order;
    for (size_t i = 0; i < entries.size(); ++i)
      if (inFile[i] && entries[i].length > 0) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return entries[a].offset < entries[b].offset; });
    size_t reach = 0;  // the entry so far that ends last
    for (size_t k = 1; k < order.size(); ++k) {
      const size_t prev = order[reach], cur = order[k];
      const int64_t prevEnd = static_cast<int64_t>(entries[prev].offset) + entries[prev].length;
      if (entries[cur].offset < prevEnd) {
        const size_t later = std::max(prev, cur), earlier = std::min(prev, cur);
        result_.problems.push_back({static_cast<int32_t>(later + 1), entries[later].name, "overlaps",
                                    static_cast<int32_t>(earlier + 1), entries[earlier].name});
      }
      if (static_cast<int64_t>(entries[cur].offset) + entries[cur].length > prevEnd) reach = k;
    }
  }

  void CheckCompressed(TFileStream& book, BookPipeline& pipeline, size_t item, int32_t index, const rb::TocEntry& e) {
    const int64_t entryEnd = static_cast<int64_t>(e.offset) + e.length;
    if (e.length < rb::kPageSizesOffset) {
      Entry(index, e.name, "is too short to hold the header of a compressed entry");
      return;
    }
    PagedEntry paged;
    std::vector<int64_t> starts;
    try {
      paged = ReadPagedEntry(book, e.offset, rb::kMaxEntryPages);
      if (rb::FirstPagePosition(e.offset, paged.pageCount) > entryEnd) {
        Entry(index, e.name,
              "its page table (" + std::to_string(paged.pageCount) + " pages) runs past the end of the entry");
        return;
      }
      starts.resize(static_cast<size_t>(paged.pageCount) + 1);
      ReadPageStarts(book, paged, starts);
    } catch (const EQuarvelError& ex) {
      Entry(index, e.name, ex.Message());
      return;
    }
    if (static_cast<int64_t>(paged.length) > static_cast<int64_t>(rb::kPageSize) * paged.pageCount) {
      Entry(index, e.name,
            "its length " + std::to_string(paged.length) + " needs more than its " + std::to_string(paged.pageCount) +
                " pages");
      return;
    }
    std::vector<PageJob> jobs;
    std::vector<std::pair<int32_t, std::string>> pageProblems;
    for (int32_t k = 1; k <= paged.pageCount; ++k) {
      const int64_t size = starts[static_cast<size_t>(k)] - starts[static_cast<size_t>(k - 1)];
      const int64_t pos = paged.firstPage + starts[static_cast<size_t>(k - 1)];
      if (size < 0) {
        Entry(index, e.name, "page " + std::to_string(k) + " has a negative size");
        return;
      }
      if (pos + size > entryEnd) {
        Entry(index, e.name, "page " + std::to_string(k) + " runs past the end of the entry");
        return;
      }
      const int32_t want = paged.PageContentSize(k);
      if (size == 0) {
        if (want > 0) pageProblems.emplace_back(k, "has no data");
        continue;
      }
      jobs.push_back({k, pos, size, want});
    }
    const int64_t pagesEnd = paged.firstPage + starts.back();
    pipeline.BeginEntry(item, paged, starts);
    int32_t soundTo = 0;  // pages 1 .. soundTo that the pipeline found sound, or passed by
    for (const PageJob& job : jobs) {
      if (job.page <= soundTo) continue;
      const unsigned char* data = nullptr;
      size_t size = 0;
      const int32_t sound = pipeline.Next(job.page, INT32_MAX, data, size);
      if (sound > 0) {
        soundTo = job.page + sound - 1;
        continue;
      }
      std::string problem = checker_.Check(book, job);
      if (!problem.empty()) pageProblems.emplace_back(job.page, std::move(problem));
    }
    pipeline.EndEntry();
    std::stable_sort(pageProblems.begin(), pageProblems.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t p = 0; p < pageProblems.size() && p < kPageProblemsShown; ++p)
      Entry(index, e.name, "page " + std::to_string(pageProblems[p].first) + " " + pageProblems[p].second);
    if (pageProblems.size() > kPageProblemsShown)
      Entry(index, e.name, std::to_string(pageProblems.size() - kPageProblemsShown) + " more pages are damaged");
    if (pagesEnd < entryEnd)
      Entry(index, e.name, std::to_string(entryEnd - pagesEnd) + " bytes after its last page belong to no page");
  }

  const std::string& path_;
  const std::shared_ptr<TWorkerPool>& pool_;
  const std::function<void(double)>& progress_;
  BookCheck& result_;
  PageChecker checker_;
  int64_t fileSize_ = 0;
};

}  // namespace

std::string ProbeFailure(const Trbfile& reader, const std::string& path) {
  switch (reader.Probe()) {
    case ProbeError::None:
      return "";
    case ProbeError::CannotOpen:
      return "cannot open: " + (reader.ProbeSystemError() != 0 ? SystemErrorText(reader.ProbeSystemError())
                                                               : std::string("the file cannot be read"));
    case ProbeError::BadFormat:
      break;
  }
  // The reader forgets what it read once the probe fails; what it stopped
  // at is read again from the header.
  try {
    TFileStream book(path, TFileStream::Mode::OpenRead);
    std::array<unsigned char, rb::kMagicSize> magic{};
    const bool isBook = book.ReadAt(rb::kMagicOffset, magic.data(), magic.size()) == magic.size() &&
                        (magic == rb::kMagic || (reader.Ebf() && magic == rb::kMagicEbf));
    if (isBook) {
      unsigned char field[4] = {};
      book.ReadAt(rb::kTocOffsetField, field, sizeof field);
      const int32_t tocOffset = ReadLE32(field);
      if (tocOffset <= 0)
        return std::string(kDamaged) + "the table of contents offset " + std::to_string(tocOffset) +
               " is not a place in the file";
      std::fill(std::begin(field), std::end(field), 0);
      book.ReadAt(tocOffset, field, sizeof field);
      return std::string(kDamaged) + "the table of contents claims " + std::to_string(ReadLE32(field)) +
             " entries (1 to " + std::to_string(rb::kMaxTocEntries) + " can be read)";
    }
  } catch (const EQuarvelError&) {
    // Gone since the probe: say what the probe found.
  }
  return "not an RB book: the header is not recognised";
}

BookCheck CheckBook(const std::string& path, const std::shared_ptr<TWorkerPool>& pool,
                    const std::function<void(double)>& progress) {
  BookCheck result;
  Checker(path, pool, progress, result).Run();
  return result;
}

}  // namespace quarvel
