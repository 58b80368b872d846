// SPDX-License-Identifier: MIT
// Reader benchmarks.
//
// Random access: FRead of a small range costs about one page wherever the
// range lies in the entry, because FOpen keeps the page start table and FRead
// goes straight to the first page it needs. The ratios printed at the end
// compare a range deep in an 8192-page entry with one on page 1 (about 1) and
// with reading everything up to it (about the number of pages before it).
//
// Extraction: a large stored entry with and without an OnProgress handler;
// without one, nothing is fired per byte.
//
// Page inflation (bytes per second of inflated output): a page through the
// zlib stream, as the page-by-page path reads it from the book, against a
// page held in memory decoded by zlib and by libdeflate (with the check that
// libdeflate and zlib agree on the stream, and without it, to show what the
// check costs). Then a whole 8192-page entry extracted page by page, decoded
// ahead on the calling thread alone, and decoded ahead with the process's
// worker pool (wall time); and the same three ways, a whole book of many
// small compressed entries between stored ones, as books are made, through
// the extraction policy: there the work ahead runs across entries.
//
// Shared data: the check of a book whose 999 entries all share one
// 100,000-page entry (a 2.4 MB book that claims 409 GB) against the check of
// that entry alone; about 1, as shared pages are judged once.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <libdeflate.h>

#include "base/FileStream.h"
#include "base/WorkerPool.h"
#include "reader/CheckBook.h"
#include "reader/ExtractBook.h"
#include "reader/PagedEntry.h"
#include "reader/detail/PageDecoder.h"
#include "reader/detail/PageInflate.h"
#include "reader/rbfile.h"
#include "testing/RbWriter.h"
#include "testing/TempDir.h"

namespace {

using quarvel::Trbfile;
using quarvel::testsupport::CompressedEntryBytes;
using quarvel::testsupport::RbWriter;
using quarvel::testsupport::TempDir;
using quarvel::testsupport::ZlibCompress;

constexpr int32_t kPages = 8192;
constexpr int32_t kPageSize = 4096;
constexpr int32_t kRange = 100;
constexpr int32_t kStoredSize = 16 << 20;

// Text that compresses like a page of a book: words from a small list, in an
// order that differs from page to page.
std::string PageText(uint32_t seed) {
  static const char* const kWords[] = {"the ",  "fox ",   "and ",  "hare ",  "ran ",   "over ", "a ",
                                       "hill ", "while ", "crow ", "drank ", "from ",  "its ",  "pitcher ",
                                       "<P>",   "</P>\n", "lion ", "mouse ", "north ", "wind "};
  std::string text;
  uint32_t x = seed * 2654435761u + 1;
  while (text.size() < kPageSize) {
    x = x * 1103515245u + 12345u;
    text += kWords[(x >> 16) % (sizeof kWords / sizeof *kWords)];
  }
  text.resize(kPageSize);
  return text;
}

// One book with a compressed entry of kPages pages (1024 distinct pages
// over and over, so building it stays quick) and a large stored entry.
struct Books {
  TempDir dir;
  std::string path;
  // The compressed pages: enough of them that the decoders cannot learn
  // their way through them, as with the pages of a real book.
  std::vector<std::string> distinct;
  Books() {
    for (uint32_t i = 0; i < 1024; ++i) distinct.push_back(ZlibCompress(PageText(i), 6));
    std::vector<std::string> pages;
    for (int32_t k = 0; k < kPages; ++k) pages.push_back(distinct[static_cast<size_t>(k) % distinct.size()]);
    std::string stored(kStoredSize, '\0');
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<char>('a' + i % 26);
    path = dir / "bench.rb";
    RbWriter()
        .Raw("large.html", CompressedEntryBytes(kPages, kPages * kPageSize, pages), 8)
        .Stored("large.bin", std::move(stored))
        .Save(path);
    std::filesystem::create_directory(dir / "out");
  }
};

Books& TheBooks() {
  static Books books;
  return books;
}

std::unique_ptr<Trbfile> OpenReader() {
  auto reader = std::make_unique<Trbfile>();
  reader->SetMaintainConsistancy(true);
  reader->SetFilename(TheBooks().path);
  return reader;
}

// kRange bytes from the middle of page `page`.
void BM_FReadSmallRange(benchmark::State& state) {
  const auto reader = OpenReader();
  reader->FOpen(1);
  const auto pos = static_cast<int32_t>((state.range(0) - 1) * kPageSize + kPageSize / 2);
  for (auto _ : state) {
    std::string bytes = reader->FRead(pos, kRange);
    benchmark::DoNotOptimize(bytes);
  }
  if (!reader->OpenFlag()) state.SkipWithError("the entry closed: a page failed");
}
BENCHMARK(BM_FReadSmallRange)->Arg(1)->Arg(1024)->Arg(kPages)->Unit(benchmark::kMicrosecond);

// Everything from the start of the entry up to the same range on page `page`:
// what a reader without a page start table would have to inflate.
void BM_FReadThrough(benchmark::State& state) {
  const auto reader = OpenReader();
  reader->FOpen(1);
  const auto end = static_cast<int32_t>((state.range(0) - 1) * kPageSize + kPageSize / 2 + kRange);
  for (auto _ : state) {
    std::string bytes = reader->FRead(0, end);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * end);
}
BENCHMARK(BM_FReadThrough)->Arg(kPages)->Unit(benchmark::kMillisecond);

// FOpen reads the 8192 page sizes once.
void BM_FOpen(benchmark::State& state) {
  const auto reader = OpenReader();
  for (auto _ : state) reader->FOpen(1);
}
BENCHMARK(BM_FOpen)->Unit(benchmark::kMicrosecond);

// The 16 MiB stored entry written to a file; range(0) = 1 with a handler.
void BM_ExtractStored(benchmark::State& state) {
  const auto reader = OpenReader();
  int64_t events = 0;
  if (state.range(0)) reader->OnProgress = [&events](quarvel::TObject*) { ++events; };
  const std::string out = TheBooks().dir / "out";
  for (auto _ : state) reader->ExtractFileTo(2, out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStoredSize);
  state.counters["events"] = benchmark::Counter(static_cast<double>(events) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ExtractStored)->ArgName("handler")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Page k of the compressed entry through the zlib stream, k = 1, 2, ...
void BM_InflatePageZlibStream(benchmark::State& state) {
  const auto reader = OpenReader();
  quarvel::FileStream book(TheBooks().path, quarvel::FileStream::Mode::OpenRead);
  const quarvel::PagedEntry entry = quarvel::ReadPagedEntry(book, reader->EntryOffset(1), kPages);
  std::vector<int64_t> starts(kPages + 1);
  quarvel::ReadPageStarts(book, entry, starts);
  quarvel::PageInflater inflater;
  std::array<unsigned char, kPageSize> page;
  int32_t k = 0;
  for (auto _ : state) {
    k = k % kPages + 1;
    benchmark::DoNotOptimize(inflater.InflatePage(book, entry, starts, k, page));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageSize);
}
BENCHMARK(BM_InflatePageZlibStream);

// A page in memory; range(0) = 1: libdeflate where it agrees with zlib.
void BM_InflatePageInMemory(benchmark::State& state) {
  const auto& pages = TheBooks().distinct;
  quarvel::PageDecoder decoder(state.range(0) != 0);
  std::array<unsigned char, kPageSize> out;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& p = pages[i++ % pages.size()];
    if (!decoder.Decode(reinterpret_cast<const unsigned char*>(p.data()), p.size(), out.data(), out.size()))
      state.SkipWithError("a page did not decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageSize);
}
BENCHMARK(BM_InflatePageInMemory)->ArgName("libdeflate")->Arg(0)->Arg(1);

// The agreement check alone.
void BM_DecodersAgree(benchmark::State& state) {
  const auto& pages = TheBooks().distinct;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& p = pages[i++ % pages.size()];
    benchmark::DoNotOptimize(quarvel::DecodersAgree(reinterpret_cast<const unsigned char*>(p.data()), p.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageSize);
}
BENCHMARK(BM_DecodersAgree);

// libdeflate alone, without the agreement check.
void BM_InflatePageLibdeflateUnchecked(benchmark::State& state) {
  const auto& pages = TheBooks().distinct;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::array<unsigned char, kPageSize> out;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& p = pages[i++ % pages.size()];
    if (libdeflate_zlib_decompress(d, p.data(), p.size(), out.data(), out.size(), nullptr) != LIBDEFLATE_SUCCESS)
      state.SkipWithError("a page did not decode");
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageSize);
}
BENCHMARK(BM_InflatePageLibdeflateUnchecked);

// The whole compressed entry written to a file. range(0): 0 page by page
// through the zlib stream, 1 decoded ahead by the calling thread alone, 2
// decoded ahead with the process's pool too.
void BM_ExtractCompressed(benchmark::State& state) {
  const auto reader = OpenReader();
  reader->SetFastInflate(state.range(0) != 0);
  reader->SetWorkerPool(state.range(0) == 2 ? quarvel::WorkerPool::Shared() : nullptr);
  const std::string out = TheBooks().dir / "out";
  for (auto _ : state) reader->ExtractFileTo(1, out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPages * kPageSize);
}
BENCHMARK(BM_ExtractCompressed)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// A book laid out like the ones books are made into: 128 chapters of 64
// pages, each followed by a stored image of 64 KiB.
struct ChapterBook {
  TempDir dir;
  std::string path;
  ChapterBook() {
    const Books& books = TheBooks();
    RbWriter w;
    std::string image(64 << 10, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 2654435761u >> 24);
    for (int c = 0; c < 128; ++c) {
      std::vector<std::string> pages;
      for (int k = 0; k < 64; ++k)
        pages.push_back(books.distinct[static_cast<size_t>(c * 64 + k) % books.distinct.size()]);
      w.Raw("chapter" + std::to_string(c) + ".html", CompressedEntryBytes(64, 64 * kPageSize, pages), 8);
      w.Stored("image" + std::to_string(c) + ".gif", image);
    }
    path = dir / "chapters.rb";
    w.Save(path);
  }
};

// The whole chapter book through the extraction policy, as quarvel-cli
// extracts it. range(0) as for BM_ExtractCompressed.
void BM_ExtractBook(benchmark::State& state) {
  static ChapterBook book;
  Trbfile reader;
  reader.SetMaintainConsistancy(true);
  reader.SetFastInflate(state.range(0) != 0);
  reader.SetWorkerPool(state.range(0) == 2 ? quarvel::WorkerPool::Shared() : nullptr);
  quarvel::ExtractOptions options;
  options.OutputDir = book.dir / "out";
  quarvel::ExtractObserver quiet;
  for (auto _ : state) quarvel::ExtractBook(reader, book.path, options, quiet);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 128 * (64 * kPageSize + (64 << 10)));
}
BENCHMARK(BM_ExtractBook)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The check of a book of range(0) entries sharing one entry of 100,000 small
// pages (the first entry, a stored one, aside).
void BM_CheckSharedData(benchmark::State& state) {
  static TempDir dir;
  const std::string path = dir / ("shared" + std::to_string(state.range(0)) + ".rb");
  if (!std::filesystem::exists(path))
    quarvel::testsupport::SharedDataBook(static_cast<int32_t>(state.range(0)), 100000).Save(path);
  for (auto _ : state) {
    const quarvel::BookCheck check = quarvel::CheckBook(path, quarvel::WorkerPool::Shared(), nullptr);
    if (check.pagesJudged != 100000) state.SkipWithError("the pages were not judged once");
  }
}
BENCHMARK(BM_CheckSharedData)->ArgName("entries")->Arg(1)->Arg(999)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times[run.benchmark_name()] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        wall[run.benchmark_name()] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    ConsoleReporter::ReportRuns(runs);
  }
  // CPU seconds: steadier than wall time on a shared machine, and the
  // book is in the page cache after the first run anyway.
  std::map<std::string, double> times;
  std::map<std::string, double> wall;  // for the work spread over threads
};

void PrintRatio(const RatioReporter& r, const std::string& what, const std::string& a, const std::string& b,
                bool wall = false) {
  const auto& times = wall ? r.wall : r.times;
  const auto x = times.find(a), y = times.find(b);
  if (x == times.end() || y == times.end()) return;
  std::printf("%-58s %10.2f\n", what.c_str(), x->second / y->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string deep = "BM_FReadSmallRange/" + std::to_string(kPages);
  std::printf("\nRatios of CPU time per call:\n");
  PrintRatio(reporter, "FRead of 100 bytes on page 8192 / on page 1", deep, "BM_FReadSmallRange/1");
  PrintRatio(reporter, "FRead of 100 bytes on page 1024 / on page 1", "BM_FReadSmallRange/1024",
             "BM_FReadSmallRange/1");
  PrintRatio(reporter, "FRead of pages 1 .. 8192 / of 100 bytes on page 8192",
             "BM_FReadThrough/" + std::to_string(kPages), deep);
  PrintRatio(reporter, "ExtractFileTo of 16 MiB stored, with handler / without", "BM_ExtractStored/handler:1",
             "BM_ExtractStored/handler:0");
  std::printf("\nSpeed-ups (time of the first / time of the second):\n");
  PrintRatio(reporter, "a page: zlib stream / in memory, libdeflate", "BM_InflatePageZlibStream",
             "BM_InflatePageInMemory/libdeflate:1");
  PrintRatio(reporter, "a page: in memory, zlib / in memory, libdeflate", "BM_InflatePageInMemory/libdeflate:0",
             "BM_InflatePageInMemory/libdeflate:1");
  PrintRatio(reporter, "a page: libdeflate with the check / without", "BM_InflatePageInMemory/libdeflate:1",
             "BM_InflatePageLibdeflateUnchecked");
  PrintRatio(reporter, "an entry: page by page / ahead, one thread (wall)", "BM_ExtractCompressed/mode:0/real_time",
             "BM_ExtractCompressed/mode:1/real_time", true);
  PrintRatio(reporter, "an entry: page by page / ahead, with the pool (wall)", "BM_ExtractCompressed/mode:0/real_time",
             "BM_ExtractCompressed/mode:2/real_time", true);
  PrintRatio(reporter, "a book: page by page / ahead, one thread (wall)", "BM_ExtractBook/mode:0/real_time",
             "BM_ExtractBook/mode:1/real_time", true);
  PrintRatio(reporter, "a book: page by page / ahead, with the pool (wall)", "BM_ExtractBook/mode:0/real_time",
             "BM_ExtractBook/mode:2/real_time", true);
  PrintRatio(reporter, "a book: ahead, one thread / with the pool (wall)", "BM_ExtractBook/mode:1/real_time",
             "BM_ExtractBook/mode:2/real_time", true);
  PrintRatio(reporter, "a check: 999 entries sharing one / that entry alone (wall)",
             "BM_CheckSharedData/entries:999/real_time", "BM_CheckSharedData/entries:1/real_time", true);
  benchmark::Shutdown();
  return 0;
}
