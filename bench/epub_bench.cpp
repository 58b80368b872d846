// SPDX-License-Identifier: MIT
// EPUB conversion benchmark: a generated book of about 5 MB, 200 pages of
// HTML in the markup old books use (stored compressed, as books store them)
// and 50 pictures, converted whole. Prints the input's MB/s and, at the end,
// the median time against the 0.5 s target.
//
//   quarvel_epub_bench                 the benchmark
//   quarvel_epub_bench --book PATH     only writes the book, for measuring a
//                                      conversion's memory (bench/convert-rss)

#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "epub/Convert.h"
#include "testing/RbWriter.h"
#include "testing/TempDir.h"

namespace {

using quarvel::testsupport::RbWriter;
using quarvel::testsupport::TempDir;

constexpr int kPages = 200;
constexpr int kImages = 50;
constexpr size_t kPageBytes = 36 * 1024;
constexpr int kImageSide = 132;  // pixels of noise, about 52 KiB of PNG
constexpr double kTargetSeconds = 0.5;

uint32_t Next(uint32_t& x) {
  x = x * 1103515245u + 12345u;
  return x >> 8;
}

// A page as such books have them: paragraphs of Windows-1252 text with a
// few obsolete tags, a picture now and then, links to the pages around it.
std::string MakePage(int n) {
  static const char* const kWords[] = {
      "the",      "fox",       "and",   "hare",     "ran",     "over", "a",       "hill",           "while",
      "crow",     "drank",     "from",  "its",      "pitcher", "lion", "mouse",   "north",          "wind",
      "sun",      "traveller", "cloak", "shepherd", "boy",     "wolf", "village", "\x93grapes\x94", "caf\xE9",
      "na\xEFve", "\x96",      "sour",  "ripe",     "vine",    "slow", "steady",  "wins",           "race"};
  uint32_t x = static_cast<uint32_t>(n) * 2654435761u + 7;
  std::string page = "<HTML>\r\n<HEAD><TITLE>Chapter " + std::to_string(n + 1) +
                     "</TITLE></HEAD>\r\n<BODY BGCOLOR=\"#FFFFF0\">\r\n<CENTER><H2>Chapter " + std::to_string(n + 1) +
                     "</H2></CENTER>\r\n";
  if (n % 4 == 0) page += "<IMG SRC=\"pic" + std::to_string(n / 4) + ".gif\" ALIGN=LEFT>\r\n";
  while (page.size() < kPageBytes) {
    page += "<P>";
    if (Next(x) % 5 == 0) page += "<FONT SIZE=+1 COLOR=navy>";
    const int words = 40 + Next(x) % 80;
    for (int w = 0; w < words; ++w) {
      page += kWords[Next(x) % (sizeof kWords / sizeof *kWords)];
      page += Next(x) % 13 == 0 ? ",\r\n" : " ";
    }
    if (Next(x) % 5 == 0) page += "</FONT>";
    page += "</P>\r\n";
    if (Next(x) % 17 == 0) page += "<HR SIZE=1 WIDTH=\"50%\">\r\n";
  }
  page +=
      "<P><A HREF=\"ch" + std::to_string((n + 1) % kPages) + ".html\">Next</A> | <A HREF=\"index.html\">Contents</A>";
  page += "</P>\r\n</BODY>\r\n</HTML>\r\n";
  return page;
}

std::string MakeImage(int n) {
  // A real PNG of noise (the conversion decodes every picture): noise does
  // not compress.
  constexpr int kSide = kImageSide;
  std::vector<unsigned char> pixels(static_cast<size_t>(kSide) * kSide * 3);
  uint32_t x = static_cast<uint32_t>(n) + 99;
  for (unsigned char& p : pixels) p = static_cast<unsigned char>(Next(x));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kSide;
  image.height = kSide;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
  std::string png(size, '\0');
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr)) std::abort();
  png.resize(size);
  return png;
}

RbWriter MakeBook() {
  RbWriter w;
  // A header as the devices' books have it, which other readers ask for too.
  w.Signature("NUVO").Date(2000, 1, 1);
  std::string index = "<HTML><BODY><H1>The Book</H1>";
  for (int i = 0; i < kPages; ++i)
    index += "<P><A HREF=\"ch" + std::to_string(i) + ".html\">Chapter " + std::to_string(i + 1) + "</A></P>\r\n";
  w.Compressed("index.html", index + "</BODY></HTML>");
  for (int i = 0; i < kPages; ++i) w.Compressed("ch" + std::to_string(i) + ".html", MakePage(i));
  // RocketPublisher books name .gif files that are PNG pictures under .png names.
  for (int i = 0; i < kImages; ++i) w.Stored("pic" + std::to_string(i) + ".png", MakeImage(i));
  w.Info("TITLE=The Book\nAUTHOR=Doe, Jane\nGENERATOR=RocketPublisher\nBODY=index.html\n");
  return w;
}

struct Book {
  TempDir dir;
  std::string path = dir / "book.rb";
  int64_t size = 0;
  Book() {
    MakeBook().Save(path);
    size = static_cast<int64_t>(std::filesystem::file_size(path));
  }
};

Book& TheBook() {
  static Book book;
  return book;
}

std::vector<double> g_seconds;

void BM_ConvertBook(benchmark::State& state) {
  Book& book = TheBook();
  quarvel::epub::ConvertOptions options;
  options.force = true;
  const std::string out = book.dir / "book.epub";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    quarvel::epub::ConvertBook(book.path, out, options);
    g_seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(state.iterations() * book.size);
  state.counters["book_MB"] = static_cast<double>(book.size) / 1e6;
}
BENCHMARK(BM_ConvertBook)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--book") == 0) {
    MakeBook().Save(argv[2]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_seconds.empty()) {
    std::sort(g_seconds.begin(), g_seconds.end());
    const double median = g_seconds[g_seconds.size() / 2];
    const double mb = static_cast<double>(TheBook().size) / 1e6;
    std::printf(
        "\n%.1f MB book, %d pages, %d images: median %.3f s over %zu runs (%.1f MB/s of input); "
        "target %.1f s, ratio %.2f\n",
        mb, kPages + 1, kImages, median, g_seconds.size(), mb / median, kTargetSeconds, median / kTargetSeconds);
  }
  return 0;
}
