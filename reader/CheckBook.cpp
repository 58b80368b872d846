// SPDX-License-Identifier: MIT
#include "reader/CheckBook.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "base/WorkerPool.h"
#include "reader/BookIndex.h"
#include "reader/InfoRecord.h"
#include "reader/PagedEntry.h"
#include "reader/RbFormat.h"
#include "reader/detail/BookPipeline.h"
#include "reader/detail/ZlibInflate.h"

namespace quarvel {

namespace {

// A page's compressed bytes are read and inflated in pieces of this size:
// no compressor makes a 4096-byte page this large, but a zlib stream may be
// padded without limit.
constexpr size_t kStreamPiece = 64 * 1024;
// Progress is told after every so many pages of an entry.
constexpr size_t kPagesPerProgress = 64;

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
  PageChecker() { out_.resize(rb::kPageSize + 1); }

  // Empty when the page's bytes are one zlib stream that inflates to exactly
  // job.want bytes and ends exactly where the page ends; else what is wrong.
  // Raises std::bad_alloc when zlib has no memory.
  std::string Check(const FileStream& book, const PageJob& job) {
    const size_t capacity = static_cast<size_t>(job.want) + 1;  // one byte more shows a page too long
    int64_t fed = 0;
    bool unreadable = false;
    const ZlibInflater::Outcome outcome = zlib_.Run(
        [&]() -> std::span<const unsigned char> {
          if (fed == job.size) return {};
          const size_t n = static_cast<size_t>(std::min<int64_t>(job.size - fed, kStreamPiece));
          piece_.resize(n);
          if (book.ReadAtShared(job.pos + fed, piece_.data(), n) != n) {
            unreadable = true;
            return {};
          }
          fed += static_cast<int64_t>(n);
          return {piece_.data(), n};
        },
        out_.data(), capacity);
    if (unreadable) return "cannot be read";
    if (outcome.error == Z_MEM_ERROR) throw std::bad_alloc();
    if (outcome.Failed())
      return std::string("does not inflate (zlib: ") + (outcome.message ? outcome.message : "bad data") + ")";
    const size_t got = outcome.out;
    if (got > static_cast<size_t>(job.want)) return "inflates to more than " + std::to_string(job.want) + " bytes";
    if (!outcome.ended) {
      if (got < static_cast<size_t>(job.want))
        return "is cut short: it inflates to " + std::to_string(got) + " of " + std::to_string(job.want) + " bytes";
      return "is cut short: its zlib stream does not end";
    }
    if (got < static_cast<size_t>(job.want))
      return "inflates to " + std::to_string(got) + " bytes, not " + std::to_string(job.want);
    const int64_t left = static_cast<int64_t>(outcome.inputLeft) + (job.size - fed);
    if (left > 0) return "has " + std::to_string(left) + (left == 1 ? " byte" : " bytes") + " after its zlib stream";
    return "";
  }

 private:
  ZlibInflater zlib_;
  std::vector<unsigned char> out_;
  std::vector<unsigned char> piece_;
};

class Checker {
 public:
  Checker(const std::shared_ptr<WorkerPool>& pool, const std::function<void(double)>& progress, BookCheck& result)
      : pool_(pool), progress_(progress), result_(result) {}

  void Run(ProbeResult probe) {
    if (!probe.book) {
      // A header that is recognised but leads nowhere is damage; anything
      // else is no book to check.
      if (IsDamage(probe.failure))
        Book(ProbeFailureDetail(probe.failure));
      else
        result_.failure = probe.failure;
      return;
    }
    const BookIndex& index = *probe.book;
    const std::unique_ptr<FileStream> book = index.File().Another();
    fileSize_ = book->Size();
    if (index.SizeField() != fileSize_)
      Book("the header gives the file size as " + std::to_string(index.SizeField()) + " bytes, but the file has " +
           std::to_string(fileSize_));
    result_.entries = index.EntryCount();
    const int64_t tocEnd =
        static_cast<int64_t>(index.TocOffset()) + rb::kTocCountSize + rb::kTocEntrySize * index.EntryCount();
    if (tocEnd > fileSize_) {
      Book("the table of contents (" + std::to_string(index.EntryCount()) + " entries at offset " +
           std::to_string(index.TocOffset()) + ") runs past the end of the file");
      return;  // its slots beyond the end read as zero: nothing in them to check
    }

    const std::vector<rb::TocEntry>& entries = index.Entries();
    const int64_t tocStart = index.TocOffset();
    if (tocStart < static_cast<int64_t>(rb::kHeaderFieldsSize))
      Book("the table of contents (at offset " + std::to_string(tocStart) + ") lies in the header");
    std::vector<bool> inFile(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const rb::TocEntry& e = entries[i];
      const auto index = static_cast<int32_t>(i + 1);
      const int64_t end = static_cast<int64_t>(e.offset) + e.length;
      if (e.offset < 0 || e.length < 0) {
        Entry(index, e.name,
              "has a negative offset or length (offset " + std::to_string(e.offset) + ", length " +
                  std::to_string(e.length) + ")");
        continue;
      }
      if (end > fileSize_) {
        Entry(index, e.name, "lies beyond the end of the file");
        continue;
      }
      inFile[i] = true;
      // Bytes the header or the table hold are none of an entry's.
      if (e.length == 0) continue;
      if (e.offset < static_cast<int64_t>(rb::kHeaderFieldsSize))
        Entry(index, e.name, "lies in the header");
      else if (e.offset < tocEnd && end > tocStart)
        Entry(index, e.name, "overlaps the table of contents");
    }
    CheckOverlaps(entries, inFile);

    // A record that lies beyond the end of the file is reported with its
    // entry above; one within it that still cannot be read, here.
    const int32_t info = index.Info().entry;
    if (info > 0 && inFile[static_cast<size_t>(info - 1)]) {
      try {
        ReadInfoLines(*book, entries[static_cast<size_t>(info - 1)], rb::kMaxInfoLines);
      } catch (const EQuarvelError& e) {
        Entry(info, entries[static_cast<size_t>(info - 1)].name,
              "the information record cannot be read: " + e.Message());
      }
      // The pages the devices open the book at and show as its contents.
      for (const auto& [key, value] : {std::pair<std::string_view, const std::string&>{"BODY", index.Info().body},
                                       {"MENUMARK", index.Info().menu}})
        if (NamesNoPage(key, value, entries))
          result_.problems.push_back(
              {info,
               entries[static_cast<size_t>(info - 1)].name,
               std::string(key) + " names \"" + EscapeControls(Trim(value)) + "\", which is no page of the book",
               0,
               {},
               std::string(key)});
    }

    // Entries may share their data: a compressed entry's pages are judged
    // once for all the entries that begin at its offset, each of which still
    // gets its own lines. The pages of these groups are decoded ahead,
    // across groups, while this thread reads headers and judges what was
    // decoded.
    std::vector<rb::TocEntry> groupFirsts;
    std::vector<std::vector<size_t>> groups;  // entries (0-based) in TOC order
    std::vector<size_t> groupOf(entries.size(), SIZE_MAX);
    {
      std::map<int32_t, size_t> byOffset;
      for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].type != rb::kTypeCompressed || !inFile[i]) continue;
        const auto [at, added] = byOffset.emplace(entries[i].offset, groups.size());
        if (added) {
          groups.emplace_back();
          groupFirsts.push_back(entries[i]);
        }
        groups[at->second].push_back(i);
        groupOf[i] = at->second;
      }
    }
    // The share done is counted in the bytes of the entries, an entry that
    // shares its data counting once, with its group.
    std::vector<int64_t> weight(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i)
      if (inFile[i] && (groupOf[i] == SIZE_MAX || groups[groupOf[i]].front() == i))
        weight[i] = std::max<int64_t>(entries[i].length, 1);
    for (const int64_t w : weight) totalWeight_ += w;

    BookPipeline::Options whole;
    whole.wholePagesOnly = true;
    BookPipeline pipeline(*book, std::move(groupFirsts), pool_, whole);
    for (size_t i = 0; i < entries.size(); ++i) {
      const rb::TocEntry& e = entries[i];
      const auto index = static_cast<int32_t>(i + 1);
      if (rb::KindOf(e.type) == rb::EntryKind::Encrypted) {
        result_.encrypted.push_back({index, e.name, "encrypted: its content is not checked", 0, {}, {}});
      } else if (groupOf[i] != SIZE_MAX && groups[groupOf[i]].front() == i) {
        CheckGroup(*book, pipeline, groupOf[i], entries, groups[groupOf[i]], weight[i]);
      }
      doneWeight_ += weight[i];
      Advance(0);
    }
    std::stable_sort(result_.problems.begin(), result_.problems.end(),
                     [](const BookProblem& a, const BookProblem& b) { return a.entry < b.entry; });
  }

 private:
  void Book(std::string text) { result_.problems.push_back({0, "", std::move(text), 0, {}, {}}); }
  void Entry(int32_t index, const std::string& name, std::string text) {
    result_.problems.push_back({index, name, std::move(text), 0, {}, {}});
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
        result_.problems.push_back({static_cast<int32_t>(later + 1),
                                    entries[later].name,
                                    "overlaps",
                                    static_cast<int32_t>(earlier + 1),
                                    entries[earlier].name,
                                    {}});
      }
      if (static_cast<int64_t>(entries[cur].offset) + entries[cur].length > prevEnd) reach = k;
    }
  }

  // Tells the share done: the entries before the current one, and
  // `current` of its weight.
  void Advance(int64_t current) {
    if (progress_ && totalWeight_ > 0)
      progress_(static_cast<double>(doneWeight_ + current) / static_cast<double>(totalWeight_));
  }

  // The compressed entries `members` (0-based, in TOC order), all at one
  // offset: the header, the page table and the pages are read and judged
  // once; what depends on an entry's length (where the entry ends) is
  // judged for each. Every member gets the lines a check of it alone gives.
  void CheckGroup(FileStream& book, BookPipeline& pipeline, size_t item, const std::vector<rb::TocEntry>& entries,
                  const std::vector<size_t>& members, int64_t weight) {
    const int32_t offset = entries[members.front()].offset;
    int64_t longest = offset;  // the end of the longest member
    for (const size_t m : members) longest = std::max(longest, static_cast<int64_t>(offset) + entries[m].length);

    // What the header says, or why it cannot be read; the same for all.
    PagedEntry paged;
    std::string headerError, tableError;
    std::vector<int64_t> starts;
    try {
      paged = ReadPagedEntry(book, offset, rb::kMaxEntryPages);
    } catch (const EQuarvelError& ex) {
      headerError = ex.Message();
    }
    const int64_t firstPage = headerError.empty() ? rb::FirstPagePosition(offset, paged.pageCount) : 0;
    // The page table is read when some member holds it.
    if (headerError.empty() && firstPage <= longest) {
      try {
        starts.resize(static_cast<size_t>(paged.pageCount) + 1);
        ReadPageStarts(book, paged, starts);
      } catch (const EQuarvelError& ex) {
        tableError = ex.Message();
      }
    }
    const bool tooLong = static_cast<int64_t>(paged.length) > static_cast<int64_t>(rb::kPageSize) * paged.pageCount;
    // The first page with a negative size; before it the pages' ends only
    // grow, so the first page that runs past an entry's end is found by
    // search.
    int32_t negative = paged.pageCount + 1;
    if (headerError.empty() && tableError.empty() && !starts.empty())
      for (int32_t k = 1; k <= paged.pageCount; ++k)
        if (starts[static_cast<size_t>(k)] < starts[static_cast<size_t>(k - 1)]) {
          negative = k;
          break;
        }

    // What stops the check of a member before its pages: empty when its
    // pages are to be judged.
    const auto stop = [&](int64_t entryEnd, int64_t length) -> std::string {
      if (length < rb::kPageSizesOffset) return "is too short to hold the header of a compressed entry";
      if (!headerError.empty()) return headerError;
      if (firstPage > entryEnd)
        return "its page table (" + std::to_string(paged.pageCount) + " pages) runs past the end of the entry";
      if (!tableError.empty()) return tableError;
      if (tooLong)
        return "its length " + std::to_string(paged.length) + " needs more than its " +
               std::to_string(paged.pageCount) + " pages";
      const auto sound = starts.begin() + negative;  // starts[1 .. negative - 1]
      const auto past = std::upper_bound(starts.begin() + 1, sound, entryEnd - firstPage);
      if (past != sound) return "page " + std::to_string(past - starts.begin()) + " runs past the end of the entry";
      if (negative <= paged.pageCount) return "page " + std::to_string(negative) + " has a negative size";
      return "";
    };

    std::vector<std::pair<int32_t, std::string>> pageProblems;
    bool judged = false;
    for (const size_t m : members) {
      const rb::TocEntry& e = entries[m];
      const auto index = static_cast<int32_t>(m + 1);
      const int64_t entryEnd = static_cast<int64_t>(e.offset) + e.length;
      const std::string stopped = stop(entryEnd, e.length);
      if (!stopped.empty()) {
        Entry(index, e.name, stopped);
        continue;
      }
      if (!judged) {
        pageProblems = JudgePages(book, pipeline, item, paged, starts, weight);
        judged = true;
      }
      for (size_t p = 0; p < pageProblems.size() && p < kPageProblemsShown; ++p)
        Entry(index, e.name, "page " + std::to_string(pageProblems[p].first) + " " + pageProblems[p].second);
      if (pageProblems.size() > kPageProblemsShown)
        Entry(index, e.name, std::to_string(pageProblems.size() - kPageProblemsShown) + " more pages are damaged");
      const int64_t pagesEnd = firstPage + starts.back();
      if (pagesEnd < entryEnd)
        Entry(index, e.name, std::to_string(entryEnd - pagesEnd) + " bytes after its last page belong to no page");
    }
  }

  // Decodes the pages of a compressed entry whose pages all lie within it
  // (pipeline item `item`) and says what is wrong with each that is not
  // sound, in page order.
  std::vector<std::pair<int32_t, std::string>> JudgePages(FileStream& book, BookPipeline& pipeline, size_t item,
                                                          const PagedEntry& paged, const std::vector<int64_t>& starts,
                                                          int64_t weight) {
    std::vector<PageJob> jobs;
    std::vector<std::pair<int32_t, std::string>> problems;
    for (int32_t k = 1; k <= paged.pageCount; ++k) {
      const int64_t size = starts[static_cast<size_t>(k)] - starts[static_cast<size_t>(k - 1)];
      const int32_t want = paged.PageContentSize(k);
      if (size == 0) {
        if (want > 0) problems.emplace_back(k, "has no data");
        continue;
      }
      jobs.push_back({k, paged.firstPage + starts[static_cast<size_t>(k - 1)], size, want});
    }
    pipeline.BeginEntry(item, paged, starts);
    int32_t soundTo = 0;  // pages 1 .. soundTo that the pipeline found sound, or passed by
    for (size_t j = 0; j < jobs.size(); ++j) {
      const PageJob& job = jobs[j];
      if (j % kPagesPerProgress == 0) Advance(weight * static_cast<int64_t>(j) / static_cast<int64_t>(jobs.size()));
      ++result_.pagesJudged;
      if (job.page <= soundTo) continue;
      const int32_t sound = pipeline.Next(job.page, INT32_MAX);
      if (sound > 0) {
        soundTo = job.page + sound - 1;
        continue;
      }
      std::string problem = checker_.Check(book, job);
      if (!problem.empty()) problems.emplace_back(job.page, std::move(problem));
    }
    pipeline.EndEntry();
    std::stable_sort(problems.begin(), problems.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return problems;
  }

  const std::shared_ptr<WorkerPool>& pool_;
  const std::function<void(double)>& progress_;
  BookCheck& result_;
  PageChecker checker_;
  int64_t fileSize_ = 0;
  int64_t totalWeight_ = 0, doneWeight_ = 0;
};

}  // namespace

BookCheck CheckBook(const std::string& path, const std::shared_ptr<WorkerPool>& pool,
                    const std::function<void(double)>& progress) {
  BookCheck result;
  Checker(pool, progress, result).Run(ProbeBook(path));
  return result;
}

BookCheck CheckBook(const std::shared_ptr<const FileStream>& file, const std::shared_ptr<WorkerPool>& pool,
                    const std::function<void(double)>& progress) {
  BookCheck result;
  Checker(pool, progress, result).Run(ProbeBook(file));
  return result;
}

}  // namespace quarvel
