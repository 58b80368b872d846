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

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "reader/rbfile.h"
#include "tests/support/RbWriter.h"
#include "tests/support/TempDir.h"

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
  static const char* const kWords[] = {"the ",  "fox ",   "and ",   "hare ",  "ran ",   "over ", "a ",
                                       "hill ", "while ", "crow ",  "drank ", "from ",  "its ",  "pitcher ",
                                       "<P>",   "</P>\n", "lion ",  "mouse ", "north ", "wind "};
  std::string text;
  uint32_t x = seed * 2654435761u + 1;
  while (text.size() < kPageSize) {
    x = x * 1103515245u + 12345u;
    text += kWords[(x >> 16) % (sizeof kWords / sizeof *kWords)];
  }
  text.resize(kPageSize);
  return text;
}

// One book with a compressed entry of kPages pages (64 distinct pages over
// and over, so building it stays quick) and a large stored entry.
struct Books {
  TempDir dir;
  std::string path;
  Books() {
    std::vector<std::string> distinct;
    for (uint32_t i = 0; i < 64; ++i) distinct.push_back(ZlibCompress(PageText(i), 6));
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

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times[run.benchmark_name()] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  // CPU seconds: steadier than wall time on a shared machine, and the
  // book is in the page cache after the first run anyway.
  std::map<std::string, double> times;
};

void PrintRatio(const RatioReporter& r, const std::string& what, const std::string& a, const std::string& b) {
  const auto x = r.times.find(a), y = r.times.find(b);
  if (x == r.times.end() || y == r.times.end()) return;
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
  PrintRatio(reporter, "FRead of pages 1 .. 8192 / of 100 bytes on page 8192", "BM_FReadThrough/" + std::to_string(kPages),
             deep);
  PrintRatio(reporter, "ExtractFileTo of 16 MiB stored, with handler / without", "BM_ExtractStored/handler:1",
             "BM_ExtractStored/handler:0");
  benchmark::Shutdown();
  return 0;
}
