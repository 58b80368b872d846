// Writes the seed corpora of the fuzz targets, made with the test book
// writer: good books of every shape and a few broken ones.
//
// Usage: quarvel-fuzz-seeds OUT_DIR   (creates OUT_DIR/<target>/...)

#include <zlib.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/support/RbWriter.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quarvel::testsupport::CompressedEntryBytes;
using quarvel::testsupport::CompressPages;
using quarvel::testsupport::RbWriter;
using quarvel::testsupport::ZlibCompress;
using quarvel::testsupport::ZlibCompressWith;
using quarvel::testsupport::WriteFile;

std::string Text(size_t n) {
  std::string s;
  while (s.size() < n) s += "<P>Slow but steady wins the race.</P>\n<IMG SRC='hare.jpg'>\n";
  s.resize(n);
  return s;
}

std::vector<std::string> Books() {
  std::vector<std::string> books;
  books.push_back(RbWriter().Stored("a.txt", "hello").Build());
  books.push_back(RbWriter()
                      .Compressed("page.html", Text(10000))
                      .Stored("pic.gif", "GIF89a")
                      .Stored("x.hidx", "idx")
                      .Info("TITLE=T\nAUTHOR=A\nGENERATOR=RocketPublisher\nMENUMARK=1\nHKEY=1\nURL=ebook:x\n")
                      .Build());
  books.push_back(RbWriter().Compressed("one.html", "<p>short</p>").Build());
  std::string zeros = Text(5000);
  zeros[100] = '\0';
  books.push_back(RbWriter().Compressed("z.html", zeros).Build());
  books.push_back(
      RbWriter().Raw("odd.html", CompressedEntryBytes(2, 8193, CompressPages(Text(8192))), 8).Build());
  books.push_back(RbWriter().EntryAt("far.info", 10, 1 << 20, 2).Build());
  books.push_back(RbWriter().Stored("a", "1").EntryCountField(1000).Build());
  books.push_back(RbWriter().Magic(std::string("\xB0\x0C\xF0\x0D\x02\x00", 6)).Stored("e.txt", "ebf").Build());
  return books;
}

// Writes `seeds` as dir/seed0, dir/seed1, ...
void WriteSeeds(const fs::path& dir, const std::vector<std::string>& seeds) {
  fs::create_directories(dir);
  for (size_t i = 0; i < seeds.size(); ++i) WriteFile(dir / ("seed" + std::to_string(i)), seeds[i]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: quarvel-fuzz-seeds OUT_DIR\n";
    return 2;
  }
  const fs::path out = argv[1];
  const auto books = Books();
  // Book targets: the book as it is.
  for (const char* target : {"fuzz_book", "fuzz_random"}) WriteSeeds(out / target, books);
  // Image fix: one option byte (1 rename, 2 font, 4 backward steps), then the page.
  const std::vector<std::string> pages = {
      "\x01<HTML>\n<HEAD><TITLE>t</TITLE></HEAD>\n<BODY>\n<IMG SRC=\"pic.gif\" ALT=\"x\">\n</BODY>\n</HTML>\n",
      "\x03<head lang=en><body><img src='a.jpeg'><IMG SRC='a..gif' SRC='img/b.gif'>\r\n",
      "\x05<IMG SRC='../pic.gif'><IMG SRC='/tmp/x.gif'><IMG SRC=pic.gif SRCSET='pic.gif 2x'>",
      "\x07<a<b>c>d<img  src='p q.gif'\n  alt=\"it's\">",
  };
  WriteSeeds(out / "fuzz_image_fix", pages);
  // Tag walker: a document, then operation bytes (read from the input's end).
  const std::string documents[] = {
      "x<b>yz<i>w",
      "<a<b>",
      "<>",
      "<img  src=a.gif\r\n  alt=b>text<p a='1'b='2'>",
      "<HTML>\r\n<HEAD><TITLE>t</TITLE></HEAD>\n<BODY>\r<IMG SRC='pic.gif'></BODY>",
  };
  std::vector<std::string> walks;
  for (const std::string& d : documents)
    walks.push_back(d + std::string("\x00\x01\x02\x06\x07\x03\x0b\x00\x00\x01", 10));
  WriteSeeds(out / "fuzz_html", walks);
  // One page: two bytes for the size it must give, then its zlib stream.
  const std::string text = Text(4096);
  const auto pageSeed = [](uint16_t want, const std::string& stream) {
    return std::string{static_cast<char>(want & 0xFF), static_cast<char>(want >> 8)} + stream;
  };
  WriteSeeds(out / "fuzz_page", {
                                    pageSeed(4095, ZlibCompress(text, 6)),
                                    pageSeed(4095, ZlibCompress(text, 0)),
                                    pageSeed(4095, ZlibCompressWith(text, 6, Z_FIXED)),
                                    pageSeed(4095, ZlibCompressWith(text, 6, Z_DEFAULT_STRATEGY, 1000)),
                                    pageSeed(999, ZlibCompress(text, 9) + "JUNK"),
                                    pageSeed(4095, ZlibCompress(text.substr(0, 100), 1)),
                                });
  return 0;
}
