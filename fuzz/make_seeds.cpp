// SPDX-License-Identifier: MIT
// Writes the seed corpora of the fuzz targets, made with the test book
// writer: good books of every shape and a few broken ones.
//
// Usage: quarvel-fuzz-seeds OUT_DIR   (creates OUT_DIR/<target>/...)

#include <unistd.h>
#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <climits>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/RbWriter.h"
#include "testing/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quarvel::testsupport::CompressedEntryBytes;
using quarvel::testsupport::CompressPages;
using quarvel::testsupport::RbWriter;
using quarvel::testsupport::WriteFile;
using quarvel::testsupport::ZlibCompress;
using quarvel::testsupport::ZlibCompressWith;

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
  books.push_back(RbWriter().Raw("odd.html", CompressedEntryBytes(2, 8193, CompressPages(Text(8192))), 8).Build());
  books.push_back(RbWriter().EntryAt("far.info", 10, 1 << 20, 2).Build());
  books.push_back(RbWriter().Stored("a", "1").EntryCountField(1000).Build());
  books.push_back(RbWriter().Magic(std::string("\xB0\x0C\xF0\x0D\x02\x00", 6)).Stored("e.txt", "ebf").Build());
  return books;
}

// Small books of pages whose markup would cost far more than their size:
// one element with 100,000 distinct attributes, a page of 40,000 tiny
// elements (two such pages), elements nested 10,000 deep, end tags that end
// nothing (a million of B, 100,000 of P on eight pages). Each stays well
// within what a target lets one input cost under the sanitizers: the
// shapes at full size, and their costs, are the hostile benchmark's.
std::vector<std::string> HostileBooks() {
  std::string attributes = "<P";
  for (int i = 0; i < 100000; ++i) attributes += " a" + std::to_string(i) + "=1";
  attributes += ">x</P>";
  std::string tiny;
  for (int i = 0; i < 40000; ++i) tiny += "<b>x</b>";
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "<DIV><FONT>";
  std::string strayB = "<P>", strayP = "<P>";
  for (int i = 0; i < 1000000; ++i) strayB += "</b>";
  for (int i = 0; i < 100000; ++i) strayP += "</P>";
  RbWriter strayPages;
  for (int i = 0; i < 8; ++i) strayPages.Compressed("p" + std::to_string(i) + ".html", strayP + "text");
  return {RbWriter().Compressed("a.html", attributes).Build(),
          RbWriter().Compressed("a.html", tiny).Compressed("b.html", tiny).Build(),
          RbWriter().Compressed("a.html", deep + "deep").Build(),
          RbWriter().Compressed("a.html", strayB + "text").Build(), strayPages.Build()};
}

// Pictures for the writer's picture module: one of every format Qt writes,
// in colour, grey and with transparency, and hand-made ones of the formats it
// only reads (GIF) or that carry more than pixels (SVG, with references to
// the traps fuzz_pictures lays beside the programs, `traps`).
std::vector<std::string> Pictures(const fs::path& traps) {
  std::vector<std::string> pictures;
  QImage photo(48, 36, QImage::Format_ARGB32);
  for (int y = 0; y < photo.height(); ++y)
    for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgba(x * 5, y * 7, 128, x < 8 ? 0 : 255));
  const QImage variants[] = {photo, photo.convertToFormat(QImage::Format_Grayscale8),
                             photo.convertToFormat(QImage::Format_Mono), photo.scaled(700, 40)};
  for (const QByteArray& format : QImageWriter::supportedImageFormats()) {
    for (const QImage& image : variants) {
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      if (QImageWriter(&buffer, format).write(image))
        pictures.push_back(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
    }
  }
  pictures.push_back(
      std::string("GIF89a\x02\x00\x02\x00\xF0\x00\x00\x00\x00\x00\xFF\xFF\xFF"
                  "\x21\xF9\x04\x01\x00\x00\x00\x00\x2C\x00\x00\x00\x00\x02\x00\x02\x00"
                  "\x00\x02\x02\x84\x51\x00\x3B",
                  43));
  const auto svg = [](const std::string& inside, const std::string& before = "") {
    return before +
           "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"60\" "
           "height=\"40\" viewBox=\"0 0 60 40\"><rect width=\"60\" height=\"40\" fill=\"white\"/>" +
           inside + "</svg>";
  };
  const auto image = [](const std::string& href) {
    return "<image width=\"30\" height=\"20\" xlink:href=\"" + href + "\"/>";
  };
  const std::string fifo = (traps / "fifo").string(), secret = (traps / "secret.png").string();
  const std::string png = pictures.empty() ? std::string() : pictures.front();
  const QByteArray base64 = QByteArray(png.data(), static_cast<qsizetype>(png.size())).toBase64();
  for (const std::string& picture : std::vector<std::string>{
           svg("<circle cx=\"30\" cy=\"20\" r=\"15\" fill=\"#336\"/><text x=\"5\" y=\"35\">Tales</text>"),
           svg("<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"black\"/></linearGradient>"
               "<rect id=\"r\" width=\"20\" height=\"20\" fill=\"url(#g)\"/></defs><use xlink:href=\"#r\"/>"
               "<use href=\"#r\" x=\"30\"/>"),
           svg(image("data:image/png;base64," + base64.toStdString())),
           svg(image(secret)),
           svg(image("file://" + secret)),
           svg(image(fifo)),
           svg(image("picture-traps/fifo")),
           svg("<style>rect { fill: black }</style>", "<?xml-stylesheet type=\"text/css\" href=\"" + secret + "\"?>"),
           svg("<text>&x;</text>", "<!DOCTYPE svg [<!ENTITY x SYSTEM \"" + fifo + "\">]>"),
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100000000\" height=\"100000000\"><rect "
           "width=\"10\" height=\"10\"/></svg>",
       })
    pictures.push_back(picture);
  // One that claims more pixels than a picture may have.
  std::string claims = pictures.front();
  if (claims.size() > 24 && claims.compare(1, 3, "PNG") == 0)
    claims.replace(16, 8, std::string("\x00\x01\x86\xA0\x00\x01\x86\xA0", 8));
  pictures.push_back(claims);
  std::vector<std::string> seeds;
  for (size_t i = 0; i < pictures.size(); ++i) seeds.push_back(std::string(1, static_cast<char>(i % 2)) + pictures[i]);
  return seeds;
}

// The directory of the running program.
fs::path ProgramDirectory() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? fs::path(std::string(path, static_cast<size_t>(n))).parent_path() : fs::current_path();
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
  // Book targets: the book as it is; also a small book whose 999 entries
  // share one entry of 1000 pages, 4 GB claimed, which must stay cheap.
  std::vector<std::string> bookSeeds = books;
  bookSeeds.push_back(quarvel::testsupport::SharedDataBook(999, 1000).Build());
  for (const char* target : {"fuzz_book", "fuzz_random"}) WriteSeeds(out / target, bookSeeds);
  // Image fix: one option byte (1 rename, 2 font, 4 backward steps), then the page.
  const std::vector<std::string> pages = {
      "\x01<HTML>\n<HEAD><TITLE>t</TITLE></HEAD>\n<BODY>\n<IMG SRC=\"pic.gif\" ALT=\"x\">\n</BODY>\n</HTML>\n",
      "\x03<head lang=en><body><img src='a.jpeg'><IMG SRC='a..gif' SRC='img/b.gif'>\r\n",
      "\x05<IMG SRC='../pic.gif'><IMG SRC='/tmp/x.gif'><IMG SRC=pic.gif SRCSET='pic.gif 2x'>",
      "\x07<a<b>c>d<img  src='p q.gif'\n  alt=\"it's\">",
  };
  WriteSeeds(out / "fuzz_image_fix", pages);
  // Extraction into a prepared directory: one flag byte (1 RocketPublisher,
  // 2 an output directory given, 4 through a link; the rest picks what is
  // planted), then the first page and entry names between zero bytes.
  const auto names = [](char flags, const std::string& page, const std::vector<std::string>& entries) {
    std::string input = std::string(1, flags) + page;
    for (const std::string& e : entries) input += std::string(1, '\0') + e;
    return input;
  };
  WriteSeeds(out / "fuzz_extract_dir",
             {names('\x01', "<IMG SRC='pic.gif'><IMG SRC='.bashrc'><IMG SRC='link/guard-b'>",
                    {"pic.gif", ".bashrc", "victim.txt", "a.jpeg"}),
              names('\x0b', "<IMG SRC=\"x.gif\"><IMG SRC=\"page.html\">", {"x.gif", "x.png", "..", ""}),
              names('\x17', "<img src='b.gif'>", {"b.gif", "b.png", ".quarvel-1-1.tmp", "page.html"})});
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
  // Parts: two bytes of the part size (less 16), then a page.
  const auto partsSeed = [](uint16_t size, const std::string& page) {
    return std::string{static_cast<char>(size & 0xFF), static_cast<char>(size >> 8)} + page;
  };
  WriteSeeds(
      out / "fuzz_parts",
      {
          partsSeed(200, "<a name=c1></a><h2>One</h2>" + Text(600) + "<a name=c2></a><h2 id=two>Two</h2>" + Text(600) +
                             "<hr><p>after a rule</p>" + Text(400)),
          partsSeed(0,
                    "<hr new-page><center id=c><font size=5><p>a</p><hr new-page id=r><p>b</p></font>"
                    "</center><b>x<hr new-page>y</b><table><tr><td>t<hr new-page>u</table><hr new-page>"),
          partsSeed(100, "<pre>" + std::string(300, 'a') + "\nline two\nline three. And more " + std::string(200, 'b') +
                             "</pre><p><i>" + std::string(500, 'w') + " " + std::string(500, 'v') + "</i></p>"),
          partsSeed(64,
                    "<div>one<br>two<br><font color=red>three</font><br>four<br><ul><li>a<li>b</ul>"
                    "<dl><dt>t<dd>d</dl>loose <img src=x.gif> text<a href=#c1>link</a></div>"),
          partsSeed(32,
                    "<div><div><div><p>deep</p><p>deeper</p></div></div></div><body id=b><p>x</p>"
                    "<head><title>t</title></head><p>y</p>"),
          partsSeed(48, "<table id=t><caption>c</caption><thead><tr><th>h</thead><tr><td>" + std::string(100, 'r') +
                            "<tr><td>" + std::string(100, 's') + "<tbody><tr><td>" + std::string(100, 't') +
                            "<tr><td id=x>u</tbody><tfoot><tr><td>f</tfoot></table><p>a <b>b</b> c <i>d</i>" +
                            std::string(300, 'e') + " f</p>"),
      });
  // Conversion: one flag byte (bit 0: the rest is an information record and
  // pages between zero bytes; else a whole book), then the input.
  std::vector<std::string> conversions;
  for (const std::string& b : books) conversions.push_back(std::string(1, '\x00') + b);
  for (const std::string& b : HostileBooks()) conversions.push_back(std::string(1, '\x00') + b);
  const std::string record = "TITLE=T\nAUTHOR=Doe, Jane\nBODY=p1.html\nMENUMARK=p2.html\nISBN=0-306-40615-2\n";
  const std::string markup[] = {
      "<HTML><HEAD><TITLE>One</TITLE><META CHARSET=windows-1251></HEAD><BODY BGCOLOR=#fff>"
      "<H1>One</H1><A HREF=\"p2.html#x\">two</A><IMG SRC='pic.gif'><CENTER><FONT SIZE=+1 FACE=Arial COLOR=red>"
      "c</FONT></CENTER><HR NEW-PAGE SIZE=2 WIDTH=50%><BR CLEAR=ALL></BODY></HTML>",
      "<a name=x>x</a><a name=x>y</a><p id=x><table border=1><tr><td>a<td>b<caption>c</table><ul>s<li>i</ul>"
      "<dl><dd>d<dt>t</dl><b><p>p</b><a href=p1.html><a href=#x>n</a></a><img src=b.gif align=left width=50%>",
      "<p>\x93q\x94 &#150; &#0; <script>s</script><wbr>w<select><option>o</select><h2>h</h2><h3>h3</h3>",
      "<a href=#t1>1</a><a href=#t2>2</a><a href=#t5>5</a><a href=p1.html#x>x</a><table id=t1><tbody id=t2>"
      "<tr id=t3><td id=t4>c</tbody><caption id=t5>k</caption><caption id=t6>l</caption></table><table id=t7></table>"
      "<ul id=u>s<li id=l>i</ul><dl id=d><dd id=e>x</dl><font id=f></font><img id=i src=none.gif>",
      "<body>&eacute &copy&amp &notit &AMP; &eacutex<p title='&eacute=1 &eacute'>t</b></i></p><pre>\nl</pre>"
      "<xmp><b>&amp;</xmp><a href=p1.html><img src=pic.gif></a><b><div>x</b>y</div><plaintext><p>&lt",
  };
  std::string structured = std::string(1, '\x01') + record;
  for (const std::string& p : markup) structured += std::string(1, '\0') + p;
  conversions.push_back(structured);
  conversions.push_back(std::string(1, '\x0f') + record + std::string(1, '\0') + markup[0] + std::string(1, '\0') +
                        markup[1]);
  conversions.push_back(std::string(1, '\x23') + "TITLE=\xCF\n" + std::string(1, '\0') + markup[2]);
  // A longer book, so that inputs may grow to a few pages of text.
  std::string chapters = std::string(1, '\x0b') + record;
  for (int i = 0; i < 4; ++i)
    chapters +=
        std::string(1, '\0') + "<HTML><BODY><H2>Chapter</H2>" + Text(3000) + "<A HREF=p1.html#x>up</A></BODY></HTML>";
  conversions.push_back(chapters);
  WriteSeeds(out / "fuzz_convert", conversions);
  // Cover: one flag byte (bit 0: the rest is an information record, pages
  // and a picture's bytes between zero bytes; else a whole book), then the
  // input.
  std::vector<std::string> covers;
  for (const std::string& b : books) covers.push_back(std::string(1, '\x00') + b);
  for (const std::string& b : HostileBooks()) covers.push_back(std::string(1, '\x00') + b);
  const std::string gifBody = std::string("\x02\x00\x02\x00\xF0\x00\x00\x33\x66\xAA\x00\x00\x00;", 14);
  const auto cover = [](char flags, const std::vector<std::string>& parts) {
    std::string input(1, flags);
    for (size_t i = 0; i < parts.size(); ++i) input += (i ? std::string(1, '\0') : "") + parts[i];
    return input;
  };
  covers.push_back(cover('\x01', {"TITLE=Tales\nAUTHOR=Doe, Jane\nBODY=p2.html\n", "<img src=pic.png>",
                                  "<IMG SRC='none.gif'><IMG SRC=\"pic.gif\"><a href=p1.html>1</a>", gifBody}));
  covers.push_back(cover('\x0b', {"TITLE= Caf\xE9\r\n", "<img src=pic.gif><img src=b.jpg>", "IHDR"}));
  covers.push_back(cover('\x05', {"AUTHOR=\x93"
                                  "A\x94\n",
                                  "<img src=lock.gif>", "<img src=b.jpg>", "\xE0"}));
  covers.push_back(cover('\x13', {"TITLE=Locked\n", "<img src=pic.png>", ""}));
  // Long titles and authors for the drawn cover (bits 5 and 6: its size):
  // one word, words, combining marks, letters of four UTF-8 bytes.
  const auto repeated = [](const std::string& unit, size_t bytes) {
    std::string out;
    while (out.size() + unit.size() <= bytes) out += unit;
    return out;
  };
  covers.push_back(cover(
      '\x61', {"TITLE=" + std::string(64 << 10, 'x') + "\nAUTHOR=" + std::string(4 << 10, 'y') + "\n", "<h1>x</h1>"}));
  covers.push_back(cover('\x43', {"TITLE=" + repeated("lorem ipsum dolor sit amet ", 200 << 10) + "\n", "<p>x</p>"}));
  covers.push_back(cover(
      '\x21', {"TITLE=a" + repeated("\xCC\x81", 64 << 10) + "\nAUTHOR=" + repeated("\xF0\x9D\x90\x80", 16 << 10) + "\n",
               "<p>x</p>"}));
  covers.push_back(cover('\x01', {"TITLE=" + repeated("\xF0\x9F\x93\x96 ", 64 << 10) + "\n", "<p>x</p>"}));
  WriteSeeds(out / "fuzz_cover", covers);
  WriteSeeds(out / "fuzz_pictures", Pictures(ProgramDirectory() / "picture-traps"));
  // meta: how many changes, each a byte (bit 0 unset; the rest the key:
  // 0 TITLE, 1 COMMENT, 2 BODY, 3 MENUMARK, 4 TYPE, 5 AUTHOR) and a set's
  // value up to a zero byte, then the book.
  const std::string metaRecord = "COMMENT=Info file for Old\nTYPE=2\nTITLE=Old\nBODY=p.html\nMENUMARK=m.html\n";
  std::vector<std::string> edits = {
      RbWriter().Info(metaRecord).Compressed("p.html", Text(6000)).Compressed("m.html", "<a href=p.html>p</a>").Build(),
      RbWriter().Stored("a.png", "PNG").Compressed("p.html", Text(5000)).Stored("z.hidx", "[tags 0]\n").Build(),
      RbWriter().Compressed("p.html", "<P>x</P>").EntryAt("b.info", 64, 0, 2).Build(),
      RbWriter().Info("TITLE=x\nAUTHOR=y\n", "b.info").EntryAt("p.html", 4, RbWriter::DataStart(2) + 2, 0).Build(),
      RbWriter().Info(metaRecord + "\r\nK=v\r\n" + std::string(20, '\0')).Stored("p.html", "<P>x</P>").Build(),
      RbWriter().Info(metaRecord).Compressed("p.html", Text(9000)).FileSizeField(5).Build(),
  };
  edits.push_back(edits.front().substr(0, edits.front().size() - 40));
  for (const std::string& b : books) edits.push_back(b);
  std::vector<std::string> metas;
  const std::vector<std::string> ops = {std::string("\x01\x00New title\0", 12), std::string("\x02\x05\x04p.html\0", 10),
                                        std::string("\x03\x02"
                                                    "Caf\xE9\0\x09\x0A"
                                                    "Doe\0",
                                                    13),
                                        std::string("\x00", 1)};
  for (size_t i = 0; i < edits.size(); ++i) metas.push_back(ops[i % ops.size()] + edits[i]);
  WriteSeeds(out / "fuzz_meta", metas);
  return 0;
}
