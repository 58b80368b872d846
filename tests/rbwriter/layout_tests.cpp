// SPDX-License-Identifier: MIT
// How the writer parts a book into the devices' pages: where loose content
// comes first, in an old page, beyond the entry limit, from page to page;
// pictures by their content and within the room the entries leave; what a
// page says of its code page.

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <regex>
#include <set>

#include "base/Exceptions.h"
#include "rbwriter/BookWriter.h"
#include "rbwriter/PageLayout.h"
#include "readers/RbBook.h"
#include "readers/Sources.h"
#include "testing/EpubBuilder.h"
#include "testing/Pictures.h"
#include "testing/TempDir.h"
#include "tests/rbwriter/WrittenBookCheck.h"

namespace quarvel::rbwriter {
namespace {

using testsupport::TempDir;
using Source = std::shared_ptr<book::Book>;

Source Html(const std::string& body, std::map<std::string, std::string> files = {},
            const readers::SourceOptions& options = {}) {
  return readers::ReadHtml("<html><head><title>T</title></head><body>" + body + "</body></html>", "a.html", options,
                           [files](const std::string& path, int64_t) -> std::optional<std::string> {
                             const auto it = files.find(path);
                             if (it == files.end()) return std::nullopt;
                             return it->second;
                           });
}

LaidOutBook Laid(const Source& source, const WriteOptions& options = {}) {
  TextEncoder encoder(options.codePage);
  return LayOutPages(*source, options, encoder);
}

// The book written from `source` at `path`, sound in every check.
WrittenBook WrittenSound(const Source& source, const std::string& path, const WriteOptions& options = {}) {
  WrittenBook written = WriteBook(*source, options);
  testsupport::WriteFile(path, written.bytes);
  EXPECT_EQ(testsupport::BookProblems(path), std::vector<std::string>());
  return written;
}

// The links of a page: target -> label.
std::vector<std::pair<std::string, std::string>> LinksOf(const std::string& html) {
  std::vector<std::pair<std::string, std::string>> links;
  const std::regex link("<A HREF=\"([^\"]+)\">([^<]*)</A>");
  for (std::sregex_iterator it(html.begin(), html.end(), link), end; it != end; ++it)
    links.emplace_back((*it)[1].str(), (*it)[2].str());
  return links;
}

TEST(RbWriterParts, LooseContentBeforeAQuoteLeavesTheHeadingsAtTheTop) {
  // A figure, a DIV of text and a quote before each heading but the first:
  // the quote ends where it ends, and the book is parted at every heading.
  std::string body;
  for (int i = 1; i <= 4; ++i)
    body += "<section><h1>Chapter " + std::to_string(i) +
            "</h1><figure><img src=\"p.png\" alt=\"P\"><figcaption>A caption</figcaption></figure>"
            "<div>Loose text</div><blockquote><p>A quote</p></blockquote><p>After the quote.</p></section>";
  const Source source = Html(body, {{"p.png", testsupport::kPng}});
  WriteOptions options;
  options.pictures = [](std::string_view, bool, std::string&) -> std::optional<std::string> { return "PNG"; };
  const LaidOutBook laid = Laid(source, options);
  ASSERT_EQ(laid.pages.size(), 5u);  // four chapters and the contents
  for (size_t i = 0; i < 4; ++i) {
    const std::string& html = laid.pages[i].html;
    EXPECT_NE(html.find("<P>Loose text</P>\n<BLOCKQUOTE><P>A quote</P>\n</BLOCKQUOTE>\n<P>After the quote.</P>"),
              std::string::npos)
        << html;
    EXPECT_EQ(std::count(html.begin(), html.end(), '\n') > 0, true);
  }
  EXPECT_EQ(LinksOf(laid.pages.back().html).size(), 4u);
  TempDir dir;
  WrittenSound(source, dir / "q.rb", options);
}

TEST(RbWriterParts, AnOldPagePartsAtHeadingsInNamedAnchors) {
  const Source source = Html(
      "<A NAME=one><H2>One</H2></A>\n<P>First\n<A NAME=two><H2>Two</H2></A>\n<P>Second <A HREF=\"#three\">on</A>\n"
      "<A NAME=three><H2>Three</H2></A>\n<P>Third\n");
  const LaidOutBook laid = Laid(source);
  ASSERT_EQ(laid.pages.size(), 4u);
  EXPECT_NE(laid.pages[1].html.find("<BODY>\n<H2><A NAME=\"two\"></A>"), std::string::npos) << laid.pages[1].html;
  EXPECT_NE(laid.pages[1].html.find("<A HREF=\"a_3.html#three\">on</A>"), std::string::npos) << laid.pages[1].html;
  std::vector<std::string> labels;
  for (const auto& [target, label] : LinksOf(laid.pages.back().html)) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"One", "Two", "Three"}));
  TempDir dir;
  WrittenSound(source, dir / "old.rb");
}

TEST(RbWriterParts, EachPageButTheLastLeadsToTheNext) {
  // The devices show one entry at a time and go on only by a link.
  const Source source = Html("<h1>Alpha</h1><p>a</p><h1>Beta</h1><p>b</p><h1>Gamma</h1><p>c</p>");
  const LaidOutBook laid = Laid(source);
  ASSERT_EQ(laid.pages.size(), 4u);
  for (size_t i = 0; i < 2; ++i) {
    const std::string& html = laid.pages[i].html;
    const std::string next = "<P ALIGN=\"right\"><A HREF=\"" + laid.pages[i + 1].name + ".html\">" +
                             std::string(i == 0 ? "Beta" : "Gamma") + " \xBB</A></P>\n</BODY>\n</HTML>\n";
    EXPECT_EQ(html.substr(html.size() - next.size()), next);
  }
  // Neither the last page of the text nor the contents lead on.
  for (size_t i = 2; i < 4; ++i) EXPECT_EQ(laid.pages[i].html.find("ALIGN=\"right\""), std::string::npos);
}

TEST(RbWriterParts, ChaptersBeyondTheEntryLimitRunOnInFewerPages) {
  // 600 chapters would take 1201 entries for their pages alone. Each
  // chapter has an anchor "n" of its own, and the first leads to the start
  // of chapter 300 and to the anchor of chapter 400.
  testsupport::EpubSpec spec;
  for (int i = 1; i <= 600; ++i) {
    std::string body = "<h1>Part " + std::to_string(i) + "</h1><p>Words of part " + std::to_string(i) +
                       ".</p><p id=\"n\">Note of part " + std::to_string(i) + ".</p>";
    if (i == 1) body += "<p><a href=\"c300.xhtml\">to 300</a> <a href=\"c400.xhtml#n\">to the note of 400</a></p>";
    spec.chapters.emplace_back("c" + std::to_string(i) + ".xhtml", testsupport::Chapter("C", body));
  }
  const Source source = readers::ReadEpub(testsupport::BuildEpub(spec), "serial.epub");
  TempDir dir;
  const WrittenBook written = WrittenSound(source, dir / "s.rb");
  EXPECT_LT(written.pages, 499);
  const BookIndex book = OpenBook(dir / "s.rb");
  EXPECT_LE(book.EntryCount(), rb::kMaxTocEntries);
  std::string words;
  for (int i = 1; i <= 600; ++i) words += "Part " + std::to_string(i) + " Words of part " + std::to_string(i) + " ";
  EXPECT_EQ(testsupport::FirstMissingWord(testsupport::Words(words), testsupport::BookWords(dir / "s.rb")), "");

  // Every page within its size, and every link to an anchor the page it
  // names has, before the text it leads to.
  std::map<std::string, std::string> pages;
  for (int32_t i = 1; i <= book.EntryCount(); ++i)
    if (testsupport::EndsWith(book.Entry(i).name, ".html"))
      pages[book.Entry(i).name] = testsupport::EntryBytes(book, i);
  for (const auto& [name, html] : pages) EXPECT_LE(html.size(), kMaxPageText + 4096) << name;
  const auto there = [&](const std::string& target, const std::string& text) {
    const size_t hash = target.find('#');
    const std::string& html = pages.at(target.substr(0, hash));
    const size_t anchor = html.find("<A NAME=\"" + target.substr(hash + 1) + "\">");
    return hash != std::string::npos && anchor != std::string::npos && html.find(text, anchor) != std::string::npos &&
           html.find(text, anchor) < html.find("</P>", html.find(text, anchor));
  };
  const auto links = LinksOf(pages.at(book.Info().body));
  std::map<std::string, std::string> byLabel;
  for (const auto& [target, label] : links) byLabel[label] = target;
  EXPECT_TRUE(there(byLabel.at("to 300"), "Part 300")) << byLabel.at("to 300");
  EXPECT_TRUE(there(byLabel.at("to the note of 400"), "Note of part 400")) << byLabel.at("to the note of 400");
  // The contents lead to every chapter's heading.
  int entries = 0;
  for (const auto& [target, label] : LinksOf(pages.at(book.Info().menu))) {
    EXPECT_TRUE(there(target, label)) << label << " -> " << target;
    ++entries;
  }
  EXPECT_EQ(entries, 600);
}

// A PNG of w x 1 grey pixels of `level`: pictures that differ.
std::string GreyPng(int w, int level) {
  const auto chunk = [](const std::string& type, const std::string& data) {
    std::string out;
    for (int i = 3; i >= 0; --i) out += static_cast<char>((data.size() >> (8 * i)) & 0xFF);
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    out += body;
    for (int i = 3; i >= 0; --i) out += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return out;
  };
  std::string ihdr;
  for (uint32_t v : {static_cast<uint32_t>(w), 1u})
    for (int i = 3; i >= 0; --i) ihdr += static_cast<char>((v >> (8 * i)) & 0xFF);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  const std::string row = std::string(1, '\0') + std::string(static_cast<size_t>(w), static_cast<char>(level));
  uLongf size = compressBound(static_cast<uLong>(row.size()));
  std::string idat(size, '\0');
  compress(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(row.data()),
           static_cast<uLong>(row.size()));
  idat.resize(size);
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

TEST(RbWriterPictures, ConvertedOncePerContentAndWithinTheRoomLeft) {
  // 1100 pictures of their own, each named twice, and one more under a
  // second name: no more are converted than the book has room for.
  std::map<std::string, std::string> files;
  std::string body = "<p>";
  for (int i = 0; i < 1100; ++i) {
    const std::string name = "p" + std::to_string(i) + ".png";
    files[name] = GreyPng(1 + i / 256, i % 256);
    body += "<img src=\"" + name + "\" alt=\"a" + std::to_string(i) + "\"><img src=\"" + name + "\"> ";
  }
  files["again.png"] = files["p0.png"];
  body += "<img src=\"again.png\"></p>";
  int conversions = 0;
  WriteOptions options;
  options.pictures = [&](std::string_view bytes, bool, std::string&) -> std::optional<std::string> {
    ++conversions;
    return std::string(bytes);
  };
  const Source source = Html(body, files);
  const LaidOutBook laid = Laid(source, options);
  EXPECT_EQ(laid.pictures.size(), 995u);
  EXPECT_EQ(conversions, 995);
  EXPECT_EQ(std::count(laid.warnings.begin(), laid.warnings.end(),
                       "105 pictures are left out, their text kept: a book holds 1000 entries"),
            1)
      << ::testing::PrintToString(laid.warnings);
  // The last picture kept, the first left out; the same content under
  // another name is the picture it was.
  const std::string& html = laid.pages[0].html;
  EXPECT_NE(html.find("<IMG SRC=\"p994.png\" ALT=\"a994\"><IMG SRC=\"p994.png\"> a995 a996"), std::string::npos);
  EXPECT_NE(html.find("a1099 <IMG SRC=\"p0.png\"></P>"), std::string::npos);
  TempDir dir;
  WrittenSound(source, dir / "p.rb", options);
}

TEST(RbWriterPictures, FromDataAddressesKeptFromTheWebWarned) {
  std::vector<std::string> warnings;
  readers::SourceOptions sourceOptions;
  sourceOptions.onWarning = [&](const std::string& w) { warnings.push_back(w); };
  std::string base64;
  {
    // The GIF of the tests, in base64.
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string& in = testsupport::kGif;
    for (size_t i = 0; i < in.size(); i += 3) {
      uint32_t v = static_cast<unsigned char>(in[i]) << 16;
      if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
      if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
      base64 += kDigits[(v >> 18) & 63];
      base64 += kDigits[(v >> 12) & 63];
      base64 += i + 1 < in.size() ? kDigits[(v >> 6) & 63] : '=';
      base64 += i + 2 < in.size() ? kDigits[v & 63] : '=';
    }
  }
  // An SVG, which draws text, is no picture the devices show: it keeps its
  // text, with a warning, and reaches no picture converter.
  const Source source =
      Html("<p><img src=\"data:image/gif;base64," + base64 + "\" alt=\"inline\"> <img src=\"DATA:image/gif;base64," +
               base64 +
               "\"> <img src=\"https://example.org/a.png\" alt=\"Remote\"> "
               "<img src=\"data:image/png;base64,!!!\" alt=\"broken\"> <img src=\"d.svg\" "
               "alt=\"Drawing\"></p>",
           {{"d.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>t</text></svg>"}}, sourceOptions);
  int conversions = 0;
  WriteOptions options;
  options.pictures = [&](std::string_view bytes, bool, std::string&) -> std::optional<std::string> {
    ++conversions;
    EXPECT_EQ(bytes, testsupport::kGif);
    return std::string("PNG");
  };
  const LaidOutBook laid = Laid(source, options);
  EXPECT_EQ(conversions, 1);
  EXPECT_NE(laid.pages[0].html.find(
                "<IMG SRC=\"picture.png\" ALT=\"inline\"> <IMG SRC=\"picture.png\"> Remote broken Drawing"),
            std::string::npos)
      << laid.pages[0].html;
  EXPECT_EQ(
      std::count(laid.warnings.begin(), laid.warnings.end(),
                 "1 picture is on the web and is left out, their text kept: a book holds only what it is made of"),
      1);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "a picture written into a chapter's markup cannot be read or is larger than 32 MiB; it is "
                          "left out",
                          "picture \"d.svg\" is not a PNG, GIF or JPEG image; it is left out"}));
}

TEST(RbWriterFile, EachPageSaysItsCodePage) {
  // A windows-1251 book names its code page in every page and its language
  // in the record, so that every reader reads it as it was written; our own
  // reads it back in Cyrillic. Without an author, it says so and writes none.
  const Source source = readers::ReadText(
      "\xD0\x91\xD0\xB5\xD0\xBB\xD1\x8B\xD0\xB5 \xD0\xBD\xD0\xBE\xD1\x87\xD0\xB8\n\n"
      "\xD0\x91\xD1\x8B\xD0\xBB\xD0\xB0 \xD0\xBD\xD0\xBE\xD1\x87\xD1\x8C.\n",
      "n.txt");
  WriteOptions options;
  options.codePage = CodePage::Windows1251;
  TempDir dir;
  const WrittenBook written = WrittenSound(source, dir / "n.rb", options);
  EXPECT_EQ(std::count(written.warnings.begin(), written.warnings.end(),
                       "the source names no author; the book has no AUTHOR line"),
            1);
  const BookIndex index = OpenBook(dir / "n.rb");
  EXPECT_EQ(index.Info().language, "ru");
  EXPECT_EQ(index.Info().author, "");
  for (int32_t i = 1; i <= index.EntryCount(); ++i) {
    if (!testsupport::EndsWith(index.Entry(i).name, ".html")) continue;
    EXPECT_EQ(testsupport::EntryBytes(index, i).rfind(
                  "<HTML>\n<HEAD>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                  "charset=windows-1251\">\n</HEAD>\n<BODY>\n",
                  0),
              0u);
  }
  const auto back = readers::RbBook::Open(dir / "n.rb");
  EXPECT_EQ(back->Meta().title, "\xD0\x91\xD0\xB5\xD0\xBB\xD1\x8B\xD0\xB5 \xD0\xBD\xD0\xBE\xD1\x87\xD0\xB8");
  EXPECT_EQ(back->Meta().language, "ru");
  EXPECT_NE(back->Facts(0).headings.at(0).text.find("\xD0\x91\xD0\xB5\xD0\xBB"), std::string::npos);
}

}  // namespace
}  // namespace quarvel::rbwriter
