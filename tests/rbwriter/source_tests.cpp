// SPDX-License-Identifier: MIT
// The sources books are made from, as the writer lays them out: the test
// sources of tests/data/rbwriter/ each a sound book (and one calibre reads,
// where it is installed), a text in the public-domain libraries' layout,
// an EPUB's contents and its navigation document.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/Exceptions.h"
#include "rbwriter/BookWriter.h"
#include "rbwriter/PageLayout.h"
#include "readers/Sources.h"
#include "testing/EpubBuilder.h"
#include "testing/Pictures.h"
#include "testing/TempDir.h"
#include "tests/rbwriter/WrittenBookCheck.h"

namespace quarvel::rbwriter {
namespace {

using testsupport::TempDir;
using Source = std::shared_ptr<book::Book>;

const std::string kData = std::string(QUARVEL_SOURCE_DIR) + "/tests/data/rbwriter/";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Pictures taken as they are: the layout's side of them is what is tested.
std::optional<std::string> AnyPicture(std::string_view, bool, std::string&) { return std::string("PNG"); }

LaidOutBook Laid(const Source& source) {
  WriteOptions options;
  options.pictures = AnyPicture;
  TextEncoder encoder(options.codePage);
  return LayOutPages(*source, options, encoder);
}

std::string Body(const LaidOutPage& page) {
  const size_t begin = page.html.find("<BODY>\n") + 7;
  return page.html.substr(begin, page.html.find("</BODY>") - begin);
}

TEST(RbWriterSources, EachTestSourceMakesASoundBook) {
  TempDir dir;
  for (const char* name : {"lighthouse.epub", "garden.epub", "lighthouse.html", "voyage.txt", "review.epub",
                           "review.html", "old.html", "voyage-pd.txt", "cyrillic.txt"}) {
    WriteOptions options;
    options.pictures = AnyPicture;
    options.generator = "Quarvel test";
    const std::string book = dir / (std::string(name) + ".rb");
    testsupport::WriteFile(book, WriteBook(*readers::ReadSource(kData + name), options).bytes);
    EXPECT_EQ(testsupport::BookProblems(book), std::vector<std::string>()) << name;
  }
}

// calibre's RB input, where it is installed, reads every book the writer
// makes of the test sources, to their last chapter. calibre reads a page in
// windows-1252 whatever its charset says, so the windows-1251 book is read
// with the code page named, as its reader would have to.
TEST(RbWriterSources, CalibreReadsTheBooks) {
  if (std::system("command -v ebook-convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "calibre is not installed";
  struct Case {
    std::string name, words;
    CodePage page = CodePage::Windows1252;
  } cases[] = {
      {"lighthouse.epub", "Storms came; the light held."},
      {"garden.epub", "Tomatoes in August"},
      {"review.epub", "The last chapter is short."},
      {"lighthouse.html", "Storms came; the light held."},
      {"old.html", "The third part."},
      {"review.html", "A quote after the figure, which must end where it ends."},
      {"review.html", "The last chapter is short."},
      {"voyage.txt", "This trailer is not part of the book."},
      {"voyage-pd.txt", "Gently down the stream"},
      {"cyrillic.txt", "\xD0\x9D\xD1\x83, \xD0\xB2\xD0\xBE\xD1\x82 \xD0\xBC\xD1\x8B \xD0\xB8", CodePage::Windows1251},
  };
  TempDir dir;
  // One run of calibre per book, four at once.
  std::string commands;
  for (const Case& c : cases) {
    const std::string book = dir / (c.name + ".rb");
    if (std::filesystem::exists(book)) continue;
    WriteOptions options;
    options.pictures = AnyPicture;
    options.codePage = c.page;
    testsupport::WriteFile(book, WriteBook(*readers::ReadSource(kData + c.name), options).bytes);
    commands += "'" + book + "' '" + book + ".txt'" +
                (c.page == CodePage::Windows1251 ? std::string(" --input-encoding cp1251") : "") + "\n";
  }
  testsupport::WriteFile(dir / "runs", commands);
  const std::string run = "xargs -P4 -L1 ebook-convert <'" + (dir / "runs") + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0);
  for (const Case& c : cases)
    EXPECT_NE(Slurp(dir / (c.name + ".rb.txt")).find(c.words), std::string::npos) << c.name << ": " << c.words;
}

TEST(RbWriterSources, TextInThePublicDomainLayout) {
  const LaidOutBook laid = Laid(readers::ReadSource(kData + "voyage-pd.txt"));
  // The opening page, three chapters, the licence, the contents.
  ASSERT_EQ(laid.pages.size(), 6u);
  const std::string opening = Body(laid.pages[0]);
  EXPECT_NE(opening.find("<P>CHAPTER I. The Start<BR>\nCHAPTER II. The Song<BR>\nCHAPTER III. The End</P>"),
            std::string::npos)
      << opening;
  EXPECT_EQ(opening.find("<H2>"), std::string::npos);
  EXPECT_NE(Body(laid.pages[1]).find("It was a <I>very</I> small boat, and the sea_level was low"), std::string::npos);
  EXPECT_NE(Body(laid.pages[2])
                .find("<P>\xA0\xA0\xA0\xA0Row, row, row the boat,<BR>\n\xA0\xA0\xA0\xA0\xA0\xA0Gently "
                      "down the stream;<BR>\n"),
            std::string::npos)
      << Body(laid.pages[2]);
  EXPECT_NE(Body(laid.pages[2]).find("<P>And then they slept.</P>"), std::string::npos);
  EXPECT_NE(Body(laid.pages[3]).find("The <I>end of the voyage</I> came at dawn."), std::string::npos);
  EXPECT_NE(Body(laid.pages[4]).find("END OF THE PROJECT GUTENBERG EBOOK THE SMALL VOYAGE</H2>\n<P>Section 1."),
            std::string::npos);
  // The contents: the chapters as they stand in the text, and the licence.
  const std::string& contents = laid.pages[5].html;
  size_t links = 0;
  for (size_t at = contents.find("<A HREF"); at != std::string::npos; at = contents.find("<A HREF", at + 1)) ++links;
  EXPECT_EQ(links, 4u) << contents;
}

TEST(RbWriterSources, UnderscoresThatMarkNoItalics) {
  struct Case {
    std::string text, written;
  } cases[] = {
      {"a _b c_ d", "a <I>b c</I> d"},
      {"snake_case_name", "snake_case_name"},
      {"_ lone", "_ lone"},
      {"(_quoted_).", "(<I>quoted</I>)."},
      {"__x__", "__x__"},
      {"_open but never closed", "_open but never closed"},
  };
  for (const Case& c : cases) {
    const LaidOutBook laid = Laid(readers::ReadText("Title: T\n\n" + c.text + "\n", "t.txt"));
    EXPECT_NE(Body(laid.pages[0]).find("<P>" + c.written + "</P>"), std::string::npos) << c.text << "\n"
                                                                                       << Body(laid.pages[0]);
  }
}

TEST(RbWriterSources, AnEpubsContentsGainTheHeadingsItsNavigationMisses) {
  // The navigation names the first of three chapters only.
  testsupport::EpubSpec spec;
  spec.chapters = {{"a.xhtml", testsupport::Chapter("A", "<h1>First</h1><p>1</p>")},
                   {"b.xhtml", testsupport::Chapter("B", "<h1>Second</h1><h2>Second, part</h2><p>2</p>")},
                   {"c.xhtml", testsupport::Chapter("C", "<h1>Third</h1><p>3</p>")}};
  spec.nav = "<li><a href=\"a.xhtml\">The first</a></li>";
  const LaidOutBook laid = Laid(readers::ReadEpub(testsupport::BuildEpub(spec), "n.epub"));
  const std::string contents = Body(laid.pages.back());
  EXPECT_NE(
      contents.find("<P><A HREF=\"a.html\">The first</A></P>\n<P><A HREF=\"b.html#h-1\">Second</A></P>\n"
                    "<P><A HREF=\"b.html#h-2\">\xA0\xA0Second, part</A></P>\n<P><A HREF=\"c.html#h-1\">Third</A></P>"),
      std::string::npos)
      << contents;
}

TEST(RbWriterSources, TheNavigationDocumentIsNoPage) {
  // review.epub's navigation document is in its reading order (pandoc --toc).
  const LaidOutBook laid = Laid(readers::ReadSource(kData + "review.epub"));
  // The title page, five chapters and the contents.
  ASSERT_EQ(laid.pages.size(), 7u);
  for (const LaidOutPage& page : laid.pages) EXPECT_NE(page.name, "nav") << page.html;
}

const std::string kHostile = std::string(QUARVEL_SOURCE_DIR) + "/fuzz/regressions/fuzz_source/";

// Sources made to cost far more than their size (their README says how):
// each part read, checked and converted once, whatever names it has.
TEST(RbWriterSources, HostileSourcesCostWhatTheyHold) {
  struct Case {
    std::string name;
    size_t chapters;  // what an EPUB's spine comes to
    int conversions;
  } cases[] = {
      {"chapter-named-32-times.epub", 1, 0},      {"one-member-under-64-names.epub", 1, 0},
      {"one-picture-under-900-names.epub", 1, 1}, {"6000-chapters-of-long-names.txt", 0, 0},
      {"one-letter-paragraphs.txt", 0, 0},        {"bold-x-30000-times.html", 0, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    readers::SourceOptions sourceOptions;
    sourceOptions.onWarning = [&](const std::string& w) { warnings.push_back(w); };
    const Source source = readers::ReadSource(kHostile + c.name, sourceOptions);
    if (c.name.ends_with(".epub")) {
      EXPECT_EQ(source->Chapters().size(), c.chapters) << c.name;
    }
    int conversions = 0;
    WriteOptions options;
    options.pictures = [&](std::string_view, bool, std::string&) -> std::optional<std::string> {
      ++conversions;
      return std::string("PNG");
    };
    const std::string book = dir / (c.name + ".rb");
    testsupport::WriteFile(book, WriteBook(*source, options).bytes);
    EXPECT_EQ(conversions, c.conversions) << c.name;
    EXPECT_EQ(testsupport::BookProblems(book), std::vector<std::string>()) << c.name;
    if (c.name == "one-member-under-64-names.epub") {
      EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                          "63 names in the reading order hold the same as a chapter before them; each is read once"),
                warnings.end());
    }
  }
  // The 6000 chapters: every heading in the book, in order.
  std::string headings;
  for (int i = 1; i <= 6000; ++i) headings += "CHAPTER " + std::to_string(i) + " OF THE LONG NAMES ";
  EXPECT_EQ(testsupport::FirstMissingWord(testsupport::Words(headings),
                                          testsupport::BookWords(dir / "6000-chapters-of-long-names.txt.rb")),
            "");
  // A member that states 63 MiB and holds 700 bytes is no chapter.
  try {
    WriteBook(*readers::ReadSource(kHostile + "member-stating-63-mib-named-2000-times.epub"), {});
    ADD_FAILURE();
  } catch (const EQuarvelError& e) {
    EXPECT_EQ(e.Cause(), ErrorCause::NothingToRead);
  }
}

// An HTML source's pictures and style sheets come from below its folder
// only: a link out of it, for a file or a folder, is never followed.
TEST(RbWriterSources, AnHtmlSourcesFolderIsNotLeftThroughLinks) {
  TempDir outside, folder;
  testsupport::WriteFile(outside / "private.png", testsupport::kPng);
  testsupport::WriteFile(outside / "inner.png", testsupport::kPng);
  testsupport::WriteFile(folder / "own.png", testsupport::kPng);
  std::filesystem::create_symlink(outside / "private.png", folder / "pic.png");
  std::filesystem::create_symlink(outside.path(), folder / "sub");
  testsupport::WriteFile(folder / "a.html",
                         "<html><body><p><img src=\"own.png\" alt=\"own\"> <img src=\"pic.png\" alt=\"link\"> "
                         "<img src=\"sub/inner.png\" alt=\"folder\"> <img src=\"../" +
                             std::filesystem::path(outside.path()).filename().string() +
                             "/private.png\" alt=\"up\"></p></body></html>");
  const LaidOutBook laid = Laid(readers::ReadSource(folder / "a.html"));
  EXPECT_EQ(laid.pictures.size(), 1u);
  EXPECT_NE(Body(laid.pages[0]).find("<IMG SRC=\"own.png\" ALT=\"own\"> link folder up"), std::string::npos)
      << Body(laid.pages[0]);
}

}  // namespace
}  // namespace quarvel::rbwriter
