// SPDX-License-Identifier: MIT
// Writing an RB book from an EPUB of about 5 MB of text in 30 chapters with
// 30 photographs (800 x 600 JPEG): read, laid out, pictures made grey and
// scaled, pages deflated. Prints the median time of a whole book against
// the 0.5 s target.
//
//   quarvel_create_bench               the benchmark
//   quarvel_create_bench --epub PATH   only writes the EPUB, for measuring
//                                      quarvel-cli create (bench/create-rss)

#include <sys/resource.h>
#include <zip.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rbwriter/BookWriter.h"
#include "rbwriter/GreyPicture.h"
#include "readers/Sources.h"

namespace {

// The processor time this process has used: on a loaded machine the
// wall clock says little, and this is what one core would take at most.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // User and system time of all the process's threads are added, so work spread over several cores
  // can give more than the wall time. Microseconds are divided by 1e6 as a double, which keeps the
  // fraction.
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using namespace quarvel::rbwriter;

constexpr int kChapters = 30;
constexpr int kPictures = 30;
constexpr size_t kTextBytes = 5 * 1000 * 1000;

// The seed shifts the colour pattern, so each picture differs, yet a given seed gives the same
// pixels on every run. The & 255 wraps a channel: seed 2 at x = 200 gives 400, stored as 144.
std::string Jpeg(int seed) {
  QImage image(800, 600, QImage::Format_RGB32);
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 800; ++x) image.setPixel(x, y, qRgb((x * seed) & 255, (y + seed * 7) & 255, (x ^ y) & 255));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 85);
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The text depends only on `n`, so every run measures the same book. `bytes` counts markup too and
// is a lower bound: the loop stops after the paragraph that reaches it, then the closing tags are
// added.
std::string Chapter(int n, size_t bytes) {
  static const char* kWords[] = {
      "the",  "keeper", "climbed", "stairs", "lantern", "sea",         "north",
      "wind", "ship",   "harbour", "light",  "night",   "caf\xC3\xA9", "\xE2\x80\x9Cquoted\xE2\x80\x9D"};
  std::string html =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
      "<title>c</title></head><body><h1 id=\"c" +
      std::to_string(n) + "\">Chapter " + std::to_string(n) + "</h1>\n";
  // The name must match the entry WriteEpub adds for picture `n`.
  if (n <= kPictures) html += "<p><img src=\"p" + std::to_string(n) + ".jpg\" alt=\"picture\"/></p>\n";
  unsigned seed = static_cast<unsigned>(n);
  while (html.size() < bytes) {
    html += "<p>";
    for (int w = 0; w < 90; ++w) {
      // Unsigned arithmetic wraps by definition. The word is picked from bits 16 and up because
      // the low bits of such a generator repeat quickly; 14 is the number of entries in kWords.
      seed = seed * 1103515245u + 12345u;
      if (w % 17 == 5) html += "<em>";
      html += kWords[(seed >> 16) % 14];
      if (w % 17 == 5) html += "</em>";
      // A full stop follows words 11, 23 and so on up to 83; the last six words of the 90 have
      // none.
      html += w % 12 == 11 ? ". " : " ";
    }
    html += "</p>\n";
  }
  return html + "</body></html>\n";
}

// libzip reads a buffer source only when the archive is closed, after the caller's string may be
// gone. So the data is copied, and the final 1 hands the malloc'd copy to libzip to free.
void Add(zip_t* z, const std::string& name, const std::string& data, bool store) {
  char* copy = static_cast<char*>(malloc(data.size()));
  memcpy(copy, data.data(), data.size());
  zip_source_t* s = zip_source_buffer(z, copy, data.size(), 1);
  const zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_OVERWRITE);
  if (store) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
}

void WriteEpub(const std::string& path) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // EPUB requires this entry to come first and uncompressed, so it must stay ahead of the other
  // Add calls.
  Add(z, "mimetype", "application/epub+zip", true);
  Add(z, "META-INF/container.xml",
      "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
      "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
      "</rootfiles></container>",
      false);
  std::string manifest, spine;
  for (int n = 1; n <= kChapters; ++n) {
    const std::string id = "c" + std::to_string(n);
    // The division drops the remainder: 5,000,000 / 30 gives 166,666 bytes a chapter.
    Add(z, "OEBPS/" + id + ".xhtml", Chapter(n, kTextBytes / kChapters), false);
    manifest += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
    spine += "<itemref idref=\"" + id + "\"/>";
  }
  for (int n = 1; n <= kPictures; ++n) {
    // Stored, since deflating JPEG data gains almost nothing.
    Add(z, "OEBPS/p" + std::to_string(n) + ".jpg", Jpeg(n), true);
    manifest +=
        "<item id=\"p" + std::to_string(n) + "\" href=\"p" + std::to_string(n) + ".jpg\" media-type=\"image/jpeg\"/>";
  }
  // Added last because both loops build its lists. Its path must equal the full-path in
  // container.xml, and the hrefs are relative to its folder.
  Add(z, "OEBPS/content.opf",
      "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><metadata "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Bench</dc:title><dc:creator>Q</dc:creator>"
      "<dc:date>2020-01-01</dc:date></metadata><manifest>" +
          manifest + "</manifest><spine>" + spine + "</spine></package>",
      false);
  // Compression and writing happen here.
  zip_close(z);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--epub") == 0) {
    WriteEpub(argv[2]);
    return 0;
  }
  char dir[] = "/tmp/quarvel-create-bench-XXXXXX";
  // mkdtemp fills in the X's in place, so `dir` must be a writable array.
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string epub = std::string(dir) + "/book.epub";
  WriteEpub(epub);
  std::vector<double> times, cpu;
  size_t size = 0;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    // Read anew in each run so that parsing is timed too.
    const std::shared_ptr<quarvel::book::Book> source = quarvel::readers::ReadSource(epub);
    WriteOptions options;
    options.pictures = DevicePicture;
    const WrittenBook book = WriteBook(*source, options);
    // Taken before `book` and `source` are destroyed, so freeing them is not counted.
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu.push_back(CpuSeconds() - cpuStart);
    size = book.bytes.size();
  }
  std::remove(epub.c_str());
  // Works only once the directory is empty, hence after the book.
  std::remove(dir);
  // The two lists are sorted separately, so their medians may come from different runs.
  std::sort(times.begin(), times.end());
  std::sort(cpu.begin(), cpu.end());
  // With five runs, index 2 is the median. A ratio above 1 misses the target: 0.6 s gives 1.20.
  std::printf(
      "%.1f MB of text, %d pictures -> %.2f MB book, %zu runs: median %.3f s wall, %.3f s processor time "
      "(target 0.5 s, ratio %.2f)\n",
      kTextBytes / 1e6, kPictures, size / 1e6, times.size(), times[times.size() / 2], cpu[cpu.size() / 2],
      times[times.size() / 2] / 0.5);
  return 0;
}
