// SPDX-License-Identifier: MIT
// Compressed entries decoded ahead on worker threads give what a page-by-page
// run through the zlib stream gives: the same bytes, the same events in the
// same order on the calling thread, the same first error, and nothing
// written beyond the pages before it. Also built with ThreadSanitizer.

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <future>
#include <map>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "base/AtomicFile.h"
#include "base/Directory.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/WorkerPool.h"
#include "reader/CheckBook.h"
#include "reader/ExtractBook.h"
#include "reader/PagedEntry.h"
#include "reader/detail/BookPipeline.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

using testsupport::CompressedEntryBytes;
using testsupport::Pattern;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::ZlibCompress;
using testsupport::ZlibCompressWith;

// How a reader decodes: the page-by-page zlib stream, or ahead in memory on
// a pool of some size (0: the calling thread alone).
struct Config {
  const char* name;
  bool fast;
  int threads;  // -1: no pool at all
};
const Config kReference = {"page by page", false, -1};
const Config kConfigs[] = {{"ahead, no pool", true, -1},
                           {"ahead, empty pool", true, 0},
                           {"ahead, 1 worker", true, 1},
                           {"ahead, 3 workers", true, 3}};

// What one ExtractFileTo call left behind.
struct Outcome {
  std::string file;  // the output file's bytes, or "(none)"
  std::vector<std::string> events;
  std::string error;  // type and message, or ""
  int32_t pos = 0, max = 0;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << o.file.size() << " bytes, " << o.events.size() << " events, error \"" << o.error << "\"";
}

// `stopAt`: a handler that raises at that ProgressPos. Without `watch`, no
// handler at all (pages may then go out in blocks).
Outcome Extract(const std::string& book, int32_t index, const Config& config, int32_t stopAt = -1, bool watch = true) {
  TempDir out;
  Trbfile reader;
  reader.SetMaintainConsistancy(true);
  reader.SetFilename(book);
  reader.SetFastInflate(config.fast);
  reader.SetWorkerPool(config.threads < 0 ? nullptr : std::make_shared<WorkerPool>(config.threads));
  Outcome o;
  const std::thread::id caller = std::this_thread::get_id();
  if (watch) {
    reader.OnProgress = [&](TObject*) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      o.events.push_back(std::to_string(reader.ProgressPos()));
      if (reader.ProgressPos() == stopAt) throw std::runtime_error("stopped");
    };
  }
  try {
    reader.ExtractFileTo(index, out.path().string());
  } catch (const EQuarvelError& e) {
    o.error = std::string(typeid(e).name()) + ": " + e.Message();
  } catch (const std::runtime_error& e) {
    o.error = e.what();
  }
  const std::filesystem::path file = out.path() / reader.EntryName(index);
  o.file = std::filesystem::exists(file) ? ReadFile(file) : "(none)";
  o.pos = reader.ProgressPos();
  o.max = reader.ProgressMax();
  return o;
}

// Page k of a long entry, different from every other page.
std::string PageText(int k) { return Pattern(4096, static_cast<size_t>(k)); }

// `n` pages, page k made by `make(k)`, sizes as stored unless given.
std::string Entry(int n, int32_t length, const std::function<std::string(int)>& make,
                  std::optional<std::vector<int32_t>> sizes = std::nullopt) {
  std::vector<std::string> pages;
  for (int k = 1; k <= n; ++k) pages.push_back(make(k));
  return CompressedEntryBytes(n, length, pages, std::move(sizes));
}

TEST(ThreadedExtraction, SameBytesEventsAndErrorsAsPageByPage) {
  const auto plain = [](int k) { return ZlibCompress(PageText(k), 6); };
  // Every kind of page a book may hold, in turn: each decoder path gets work.
  const auto mixed = [&](int k) {
    switch (k % 8) {
      case 0:
        return ZlibCompress(PageText(k), 0);  // stored
      case 1:
        return ZlibCompressWith(PageText(k), 6, Z_FIXED);  // fixed codes
      case 2:
        return ZlibCompressWith(PageText(k), 6, Z_DEFAULT_STRATEGY, 1500);  // several blocks
      case 3:
        return ZlibCompress(PageText(k), 1) + "JUNK";  // bytes after the stream
      case 4:
        return ZlibCompress(PageText(k) + "more than a page", 9);  // holds more than 4096
      case 5:
        return ZlibCompress(PageText(k) + std::string(20000, 'x'), 0);  // over the in-memory limit
      default:
        return plain(k);
    }
  };
  const auto corruptAt = [&](int bad) {
    return [=](int k) {
      std::string p = plain(k);
      if (k == bad) p[p.size() / 2] = static_cast<char>(p[p.size() / 2] ^ 0x5A);
      return p;
    };
  };
  std::vector<int32_t> negative(150), zero(150), beyond(150);
  for (int k = 1; k <= 150; ++k) {
    negative[static_cast<size_t>(k - 1)] = zero[static_cast<size_t>(k - 1)] = beyond[static_cast<size_t>(k - 1)] =
        static_cast<int32_t>(plain(k).size());
  }
  negative[110] = -3;
  zero[60] = 0;
  beyond[149] = 1 << 20;  // the last page runs past the end of the book

  struct Case {
    const char* what;
    std::string entry;
    int32_t stopAt = -1;
  };
  const Case cases[] = {
      {"300 pages, a short last one", Entry(300, 300 * 4096 - 1000, plain)},
      {"every kind of page", Entry(96, 96 * 4096, mixed)},
      {"L ends in the middle of the pages", Entry(120, 50 * 4096 + 7, plain)},
      {"a corrupt page in the middle", Entry(200, 200 * 4096, corruptAt(137))},
      {"a corrupt first page", Entry(40, 40 * 4096, corruptAt(1))},
      {"a page that ends short",
       Entry(100, 100 * 4096, [&](int k) { return k == 90 ? ZlibCompress("short") : plain(k); })},
      {"a negative page size", Entry(150, 150 * 4096, plain, negative)},
      {"a page of no bytes", Entry(150, 150 * 4096, plain, zero)},
      {"a page beyond the end of the book", Entry(150, 150 * 4096, plain, beyond)},
      {"a handler that raises", Entry(200, 200 * 4096, plain), 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string book = dir / "book.rb";
    RbWriter().Raw("e.html", c.entry, 8).Save(book);
    const Outcome expected = Extract(book, 1, kReference, c.stopAt);
    const Outcome unwatched = Extract(book, 1, kReference, -1, false);
    for (const Config& config : kConfigs) {
      EXPECT_EQ(Extract(book, 1, config, c.stopAt), expected) << config.name;
      EXPECT_EQ(Extract(book, 1, config, -1, false), unwatched) << config.name << ", no handler";
    }
  }
}

// What extracting a whole book did: the files, the reader's events and the
// entries the observer heard of, in one sequence, and the error that ended it.
struct BookOutcome {
  std::map<std::string, std::string> files;
  std::vector<std::string> events;
  std::string error;
  bool operator==(const BookOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const BookOutcome& o) {
  return os << o.files.size() << " files, " << o.events.size() << " events, error \"" << o.error << "\"";
}

struct EntryEvents : ExtractObserver {
  std::vector<std::string>* events;
  void EntryStarted(const BookIndex&, int32_t i) override { events->push_back("start " + std::to_string(i)); }
  void EntryWritten(const BookIndex&, int32_t i, int64_t bytes) override {
    events->push_back("written " + std::to_string(i) + " " + std::to_string(bytes));
  }
};

// The whole book through the extraction policy (every entry, no image fix).
// `stopAt`: a handler that raises at that event, counted from 1.
BookOutcome ExtractWhole(const std::string& book, const Config& config, int stopAt = -1, bool watch = true) {
  TempDir out;
  Trbfile reader;
  reader.SetMaintainConsistancy(true);
  reader.SetFastInflate(config.fast);
  reader.SetWorkerPool(config.threads < 0 ? nullptr : std::make_shared<WorkerPool>(config.threads));
  BookOutcome o;
  const std::thread::id caller = std::this_thread::get_id();
  int count = 0;
  if (watch) {
    reader.OnProgress = [&](TObject*) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      o.events.push_back(std::to_string(reader.ProgressPos()) + "/" + std::to_string(reader.ProgressMax()));
      if (++count == stopAt) throw std::runtime_error("stopped");
    };
  }
  EntryEvents observer;
  observer.events = &o.events;
  ExtractOptions options;
  options.SkipIndexFiles = false;
  options.ImageFix = false;
  options.OutputDir = (out.path() / "out").string();
  try {
    ExtractBook(reader, book, options, observer);
  } catch (const EQuarvelError& e) {
    o.error = std::string(typeid(e).name()) + ": " + e.Message();
  } catch (const std::runtime_error& e) {
    o.error = e.what();
  }
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(out.path() / "out", ec))
    o.files[e.path().filename().string()] = ReadFile(e.path());
  return o;
}

// One extraction of a whole book keeps the workers busy across entries:
// pages of the next compressed entries are decoded while the writer writes
// the current one or copies a stored one. What the calling thread sees stays
// what a page-by-page run gives, entry after entry, up to the first failure.
TEST(ThreadedExtraction, AWholeBookAsPageByPage) {
  const auto plain = [](int k) { return ZlibCompress(PageText(k), 6); };
  // Entries of every size, compressed and stored in turn, so that the ring
  // of chunks wraps inside entries and across them.
  const auto interleaved = [&](int entries, const std::function<void(RbWriter&, int)>& extra = nullptr) {
    RbWriter w;
    for (int e = 1; e <= entries; ++e) {
      const int pages = (e * 37) % 90;
      if (e % 3 == 0) {
        w.Stored("s" + std::to_string(e) + ".bin", Pattern(static_cast<size_t>(e) * 500, static_cast<size_t>(e)));
      } else {
        const int32_t length = pages * 4096 - (e % 2 ? 100 : 0);
        w.Raw("c" + std::to_string(e) + ".html", Entry(pages, std::max(length, 0), plain), 8);
      }
      if (extra) extra(w, e);
    }
    return w;
  };
  const auto corruptPage = [&](int k) {
    std::string p = plain(k);
    if (k == 5) p[p.size() / 2] = static_cast<char>(p[p.size() / 2] ^ 0x5A);
    return p;
  };
  RbWriter manySmall;
  for (int e = 1; e <= 120; ++e) manySmall.Compressed("p" + std::to_string(e) + ".html", PageText(e) + "end");
  // Six entries read the pages of the first one.
  RbWriter sharing;
  sharing.Raw("data.html", Entry(40, 40 * 4096, plain), 8);
  for (int e = 1; e <= 6; ++e)
    sharing.EntryAt("again" + std::to_string(e) + ".html", 10, RbWriter::kHeaderSize + 4 + 44 * 8, 8);
  sharing.Stored("tail.bin", Pattern(1000));
  RbWriter oneLarge;
  oneLarge.Stored("first.bin", Pattern(300000)).Raw("large.html", Entry(700, 700 * 4096, plain), 8);
  // Stored entries are copied ahead in blocks of 1 MiB, each one progress
  // step; one that claims more than the book holds is cut short in its
  // fourth.
  RbWriter blocks;
  blocks.Stored("big.bin", Pattern(5 * (1 << 19) + 7, 3))
      .Raw("between.html", Entry(70, 70 * 4096, plain), 8)
      .Raw("claims.bin", Pattern(3 * (1 << 20) + 11, 5), 0, 5 << 20);
  struct Case {
    const char* what;
    RbWriter book;
    int stopAt = -1;
  };
  const Case cases[] = {
      {"stored and compressed entries in turn", interleaved(24)},
      {"many one-page entries", manySmall},
      {"an entry larger than the ring", oneLarge},
      {"a corrupt page in a later entry", interleaved(20,
                                                      [&](RbWriter& w, int e) {
                                                        if (e == 14)
                                                          w.Raw("bad.html", Entry(30, 30 * 4096, corruptPage), 8);
                                                      })},
      {"an entry beyond the end of the book", interleaved(12,
                                                          [](RbWriter& w, int e) {
                                                            if (e == 7) w.EntryAt("far.html", 100, 1 << 30, 8);
                                                          })},
      {"entries sharing their data", sharing},
      {"stored entries of several blocks", blocks},
      {"a handler that raises in a middle entry", interleaved(16), 1650},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string book = dir / "book.rb";
    c.book.Save(book);
    const BookOutcome expected = ExtractWhole(book, kReference, c.stopAt);
    const BookOutcome unwatched = ExtractWhole(book, kReference, -1, false);
    EXPECT_FALSE(expected.files.empty());
    for (const Config& config : kConfigs) {
      EXPECT_EQ(ExtractWhole(book, config, c.stopAt), expected) << config.name;
      EXPECT_EQ(ExtractWhole(book, config, -1, false), unwatched) << config.name << ", no handler";
    }
  }
}

// The writer takes a page done ahead only where its own reading of the entry
// puts it (the book may change under a run), and hears how far the writes
// ahead reached, so that it can cut what it did not take.
TEST(BookPipeline, PagesTheWriterReadsOtherwiseAreHandedBack) {
  TempDir dir;
  const std::string book = dir / "book.rb";
  RbWriter().Raw("e.html", Entry(10, 10 * 4096, [](int k) { return ZlibCompress(PageText(k), 6); }), 8).Save(book);
  std::filesystem::create_directory(dir / "out");
  const BookIndex index = OpenBook(book);
  const rb::TocEntry& toc = index.Entry(1);
  FileStream file(book, FileStream::Mode::OpenRead);
  const PagedEntry asStored = ReadPagedEntry(file, toc.offset, rb::kMaxEntryPages);
  std::vector<int64_t> stored(11);
  ReadPageStarts(file, asStored, stored);

  struct Case {
    const char* what;
    std::function<void(PagedEntry&, std::vector<int64_t>&)> readOtherwise;
    int taken;  // pages 1 .. taken
  };
  const Case cases[] = {
      {"as stored", [](PagedEntry&, std::vector<int64_t>&) {}, 10},
      {"a shorter length", [](PagedEntry& e, std::vector<int64_t>&) { e.length = 9 * 4096 + 100; }, 9},
      {"page 5 one byte longer",
       [](PagedEntry&, std::vector<int64_t>& starts) {
         for (size_t k = 5; k < starts.size(); ++k) ++starts[k];
       },
       4},
      {"fewer pages",
       [](PagedEntry& e, std::vector<int64_t>& starts) {
         e.pageCount = 6;
         e.length = 6 * 4096;
         starts.resize(7);
       },
       6},
  };
  const Directory folder(dir / "out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PagedEntry entry = asStored;
    std::vector<int64_t> starts = stored;
    c.readOtherwise(entry, starts);
    BookPipeline::Options options;
    options.output = &folder;
    BookPipeline pipeline(file, {toc}, nullptr, options);
    ASSERT_NE(pipeline.BeginEntry(0, entry, starts), nullptr);
    std::vector<int32_t> taken;
    for (int32_t k = 1; k <= entry.pageCount;) {
      const int32_t n = pipeline.Next(k, entry.pageCount);
      for (int32_t p = k; p < k + n; ++p) taken.push_back(p);
      k += std::max(n, 1);
    }
    const BookPipeline::Finished finished = pipeline.EndEntry();
    std::vector<int32_t> expected(static_cast<size_t>(c.taken));
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(taken, expected);
    ASSERT_TRUE(finished.file);
    EXPECT_EQ(finished.extent, 10 * 4096);
  }
}

// Readers on several threads share one small pool; the pool may end with the
// last reader that holds it.
TEST(ThreadedExtraction, ReadersOnSeveralThreadsShareAPool) {
  constexpr int kReaders = 4;
  TempDir dir;
  std::vector<std::string> books;
  for (int r = 0; r < kReaders; ++r) {
    books.push_back(dir / ("b" + std::to_string(r) + ".rb"));
    RbWriter()
        .Compressed("a.html", Pattern(70 * 4096, static_cast<size_t>(r)))
        .Stored("s.bin", Pattern(100000, static_cast<size_t>(r)))
        .Compressed("b.html", Pattern(33 * 4096 + 5, static_cast<size_t>(r + 7)))
        .Save(books.back());
  }
  auto pool = std::make_shared<WorkerPool>(2);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r, pool] {
      Trbfile reader;
      reader.SetMaintainConsistancy(true);
      reader.SetWorkerPool(pool);
      const std::string out = dir / ("out" + std::to_string(r));
      try {
        // Half of them entry by entry, half as whole books.
        if (r % 2 == 0) {
          reader.SetFilename(books[static_cast<size_t>(r)]);
          std::filesystem::create_directory(out);
          for (int32_t i = 1; i <= reader.Nfiles(); ++i) reader.ExtractFileTo(i, out);
        } else {
          ExtractOptions options;
          options.OutputDir = out;
          ExtractObserver quiet;
          ExtractBook(reader, books[static_cast<size_t>(r)], options, quiet);
        }
      } catch (...) {
        ++failures;
      }
    });
  }
  pool.reset();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  for (int r = 0; r < kReaders; ++r) {
    const std::filesystem::path out = dir / ("out" + std::to_string(r));
    EXPECT_EQ(ReadFile(out / "a.html"), Pattern(70 * 4096, static_cast<size_t>(r)));
    EXPECT_EQ(ReadFile(out / "s.bin"), Pattern(100000, static_cast<size_t>(r)));
    EXPECT_EQ(ReadFile(out / "b.html"), Pattern(33 * 4096 + 5, static_cast<size_t>(r + 7)));
  }
}

// A handler may extract another entry while the pages of the first are in
// flight, also in the middle of a whole book; the extractions share the pool
// without waiting on each other.
TEST(ThreadedExtraction, AHandlerThatExtractsMeanwhile) {
  for (const bool wholeBook : {false, true}) {
    SCOPED_TRACE(wholeBook ? "a whole book" : "one entry");
    TempDir dir;
    const std::string book = dir / "book.rb";
    RbWriter()
        .Compressed("a.html", Pattern(90 * 4096))
        .Compressed("b.html", Pattern(40 * 4096, 5))
        .Stored("c.bin", Pattern(5000, 2))
        .Compressed("d.html", Pattern(70 * 4096, 3))
        .Save(book);
    Trbfile reader;
    reader.SetMaintainConsistancy(true);
    reader.SetFilename(book);
    reader.SetWorkerPool(std::make_shared<WorkerPool>(1));
    const std::string out = dir / "out", other = dir / "other";
    std::filesystem::create_directory(out);
    std::filesystem::create_directory(other);
    bool nested = false;
    reader.OnProgress = [&](TObject*) {
      if (nested || reader.ProgressPos() != 10) return;
      nested = true;
      reader.ExtractFileTo(2, other);
    };
    if (wholeBook) {
      ExtractOptions options;
      options.OutputDir = out;
      ExtractObserver quiet;
      ExtractBook(reader, book, options, quiet);
      EXPECT_EQ(ReadFile(dir / "out/b.html"), Pattern(40 * 4096, 5));
      EXPECT_EQ(ReadFile(dir / "out/c.bin"), Pattern(5000, 2));
      EXPECT_EQ(ReadFile(dir / "out/d.html"), Pattern(70 * 4096, 3));
    } else {
      reader.ExtractFileTo(1, out);
    }
    EXPECT_TRUE(nested);
    EXPECT_EQ(ReadFile(dir / "out/a.html"), Pattern(90 * 4096));
    EXPECT_EQ(ReadFile(dir / "other/b.html"), Pattern(40 * 4096, 5));
  }
}

// Whole books on every worker of a pool (a run of many books) leave no
// worker free for the pages: the extractions and checks do their pages
// themselves, and nothing of a finished book stays queued behind the busy
// workers until the run ends.
TEST(ThreadedExtraction, ABusyPoolKeepsNothingOfFinishedBooks) {
  TempDir dir;
  const std::string book = dir / "book.rb";
  RbWriter().Compressed("a.html", Pattern(40 * 4096)).Stored("s.bin", "stored").Save(book);
  auto pool = std::make_shared<WorkerPool>(1);
  std::promise<void> release;
  pool->Submit([done = release.get_future().share()] { done.wait(); });
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    Trbfile reader;
    reader.SetMaintainConsistancy(true);
    reader.SetWorkerPool(pool);
    ExtractOptions options;
    options.OutputDir = dir / ("out" + std::to_string(i));
    ExtractObserver quiet;
    ExtractBook(reader, book, options, quiet);
    EXPECT_EQ(ReadFile(*options.OutputDir + "/a.html"), Pattern(40 * 4096));
    EXPECT_TRUE(CheckBook(book, pool, nullptr).Sound());
    EXPECT_LE(pool->Pending(), 1u);  // the task that holds the worker, if not yet started
  }
  release.set_value();
}

}  // namespace
}  // namespace quarvel
