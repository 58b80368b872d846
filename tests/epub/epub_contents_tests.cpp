// SPDX-License-Identifier: MIT
// The contents and the reading order as a reader finds them in a book: a
// whole book in one page (its headings, its index entry, its own list of
// contents, the lines that stand as its titles), a page of links nested as
// it sets its entries in, labels, links whose letter case differs from
// their targets'.

#include <gtest/gtest.h>

#include "epub/Publication.h"
#include "readers/RbBook.h"
#include "tests/support/EpubTestUtil.h"

namespace quarvel {
namespace {

using testsupport::ConvertedBook;
using testsupport::RbWriter;
using testsupport::SaveBook;
using testsupport::TempDir;

std::string Page(const std::string& body, const std::string& title = "") {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// "level label -> href" of the contents.
std::vector<std::string> Contents(const RbWriter& w) {
  TempDir dir;
  const epub::Publication p = epub::PlanPublication(SaveBook(dir, w));
  std::vector<std::string> entries;
  for (const epub::NavEntry& e : p.Contents())
    entries.push_back(std::to_string(e.level) + " " + e.label + " -> " + e.href);
  return entries;
}

std::string Text(int paragraphs) {
  std::string text;
  for (int i = 0; i < paragraphs; ++i)
    text += "<P>It was a dark and stormy night; the rain fell in torrents, except at occasional intervals.</P>";
  return text;
}

// A novel in one page, as the publishing tools of the time made them:
// chapters parted by page breaks, titled by centred, enlarged bold lines.
struct Novel {
  bool anchors = false;  // an empty anchor before each chapter's title
  bool list = false;     // a list of links to them after the book's title
  bool index = false;    // an index entry naming the anchors

  RbWriter Book() const {
    std::string page = "<CENTER><FONT SIZE=+3><B>The Novel</B></FONT></CENTER>";
    const char* roman[] = {"I", "II", "III"};
    if (list)
      for (int c = 1; c <= 3; ++c)
        page += "<A HREF=\"#ch" + std::to_string(c) + "\">Chapter " + std::to_string(c) + "</A><BR>\r\n";
    for (int c = 1; c <= 3; ++c) {
      page += "<HR NEW-PAGE>";
      if (anchors) page += "<A NAME=\"ch" + std::to_string(c) + "\"></A>";
      page += "<CENTER><FONT SIZE=+2><B>CHAPTER&nbsp;" + std::string(roman[c - 1]) +
              "</B></FONT></CENTER><P><B>Bold</B> words in the text are no title.</P>" + Text(20);
    }
    RbWriter w;
    w.Compressed("index.html", Page(page, "The Novel")).Info("TITLE=The Novel\nBODY=index.html\n");
    if (index) w.Stored("index.hidx", "[tags 0]\n[names 3]\n\"ch1\" 0\n\"ch2\" 10\n\"ch3\" 20\n");
    return w;
  }
};

TEST(Contents, ABookInOnePageListsWhatItOffersInThatOrder) {
  struct Case {
    const char* name;
    Novel novel;
    std::vector<std::string> contents;
  };
  const Case cases[] = {
      {"its index entry, by the text at each place it names",
       {true, true, true},
       {"1 CHAPTER I -> text/index.part2.xhtml#ch1", "1 CHAPTER II -> text/index.part3.xhtml#ch2",
        "1 CHAPTER III -> text/index.part4.xhtml#ch3"}},
      {"else its own list of contents",
       {true, true, false},
       {"1 Chapter 1 -> text/index.part2.xhtml#ch1", "1 Chapter 2 -> text/index.part3.xhtml#ch2",
        "1 Chapter 3 -> text/index.part4.xhtml#ch3"}},
      {"else the lines that stand as titles, with the places they have",
       {true, false, false},
       {"1 The Novel -> text/index.xhtml#t-1", "1 CHAPTER I -> text/index.part2.xhtml#ch1",
        "1 CHAPTER II -> text/index.part3.xhtml#ch2", "1 CHAPTER III -> text/index.part4.xhtml#ch3"}},
      {"or places of their own",
       {false, false, false},
       {"1 The Novel -> text/index.xhtml#t-1", "1 CHAPTER I -> text/index.part2.xhtml#t-2",
        "1 CHAPTER II -> text/index.part3.xhtml#t-3", "1 CHAPTER III -> text/index.part4.xhtml#t-4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Contents(c.novel.Book()), c.contents);
  }
  // Headings come first: a book whose title alone is a heading has that
  // one entry.
  EXPECT_EQ(Contents(RbWriter()
                         .Compressed("index.html", Page("<H1>The Novel</H1>" + Text(5) +
                                                        "<HR NEW-PAGE><CENTER><B>ONE</B>"
                                                        "</CENTER>" +
                                                        Text(5) + "<HR NEW-PAGE><CENTER><B>TWO</B></CENTER>"))
                         .Info("TITLE=T\n")),
            std::vector<std::string>{"1 The Novel -> text/index.xhtml"});
}

TEST(Contents, WhatIsNoTitleLine) {
  struct Case {
    const char* name;
    std::string line;  // after each of two page breaks
  };
  const Case cases[] = {
      {"a centred line that is not bold", "<CENTER>CHAPTER</CENTER>"},
      {"a bold line neither centred nor enlarged", "<P><B>CHAPTER</B></P>"},
      {"a title with text beside it in its block", "<CENTER><B>CHAPTER</B> and then the story begins</CENTER>"},
      {"a line too long for a title", "<CENTER><B>" + std::string(250, 'x') + "</B></CENTER>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without an entry of its own, the page is one entry.
    EXPECT_EQ(Contents(RbWriter()
                           .Compressed("index.html", Page(Text(3) + "<HR NEW-PAGE>" + c.line + Text(3) +
                                                          "<HR NEW-PAGE>" + c.line + Text(3)))
                           .Info("TITLE=T\n")),
              std::vector<std::string>{"1 T -> text/index.xhtml"});
  }
}

// A page's own list of contents links to places spread over the page; the
// links of footnotes lead to places together at its end, and the links back
// from the notes lead up the page.
TEST(Contents, APagesOwnListLeadsToPlacesSpreadOverIt) {
  std::string notes, refs, backs;
  for (int n = 1; n <= 3; ++n) {
    const std::string k = std::to_string(n);
    refs += Text(4) + "<P>A claim<A NAME=\"r" + k + "\" HREF=\"#n" + k + "\">" + k + "</A>.</P>";
    notes += "<P><A NAME=\"n" + k + "\">" + k + "</A> A note.</P>";
    backs += "<P><A HREF=\"#r" + k + "\">back " + k + "</A></P>";
  }
  const struct {
    const char* name;
    std::string body;
    std::vector<std::string> contents;
  } cases[] = {
      {"footnotes", refs + notes, {"1 T -> text/page.xhtml"}},
      {"links back from the notes", refs + notes + backs, {"1 T -> text/page.xhtml"}},
      {"a list set in with no-break spaces and lists, entries in the page's order",
       "<P><A HREF=\"#b\">Part B</A><BR>&nbsp;&nbsp;<A HREF=\"#b1\">B.1</A><BR><A HREF=\"#a\">Part A</A><BR>"
       "<UL><LI><A HREF=\"#a1\">A.1</A></UL></P>" +
           Text(2) + "<P><A NAME=a>A</A></P>" + Text(5) + "<P><A NAME=a1>A.1</A></P>" + Text(5) +
           "<P><A NAME=b>B</A></P>" + Text(5) + "<P><A NAME=b1>B.1</A></P>" + Text(2),
       {"1 Part A -> text/page.xhtml#a", "2 A.1 -> text/page.xhtml#a1", "1 Part B -> text/page.xhtml#b",
        "2 B.1 -> text/page.xhtml#b1"}},
      {"links far apart are no list",
       "<P><A HREF=\"#a\">A</A></P>" + Text(5) + "<P><A HREF=\"#b\">B</A></P>" + Text(5) + "<P><A NAME=a>A</A></P>" +
           Text(5) + "<P><A NAME=b>B</A></P>",
       {"1 T -> text/page.xhtml"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Contents(RbWriter().Compressed("page.html", Page(c.body)).Info("TITLE=T\n")), c.contents);
  }
}

// A page of links nests its entries as the headings they lead to, or as it
// sets them in; a label reads a line break as a blank.
TEST(Contents, APageOfLinksNestsItsEntries) {
  const std::string chapters =
      "<H1>Part One</H1><H2 ID=c1>Chapter<BR>One</H2><P>x</P><H2 ID=c2>Chapter Two</H2><H3 ID=s>Scene</H3>";
  const struct {
    const char* name;
    std::string menu;
    std::vector<std::string> contents;
  } cases[] = {
      {"by the headings the links lead to",
       "<A HREF=\"one.html\">Part One</A><BR><A HREF=\"one.html#c1\">Chapter One</A><BR>"
       "<A HREF=\"one.html#c2\">Chapter Two</A><BR><A HREF=\"one.html#s\">Scene</A>",
       {"1 Part One -> text/one.xhtml", "2 Chapter One -> text/one.xhtml#c1", "2 Chapter Two -> text/one.xhtml#c2",
        "3 Scene -> text/one.xhtml#s", "1 Two -> text/two.xhtml#h-1"}},
      {"by the spaces that set them in",
       "<A HREF=\"one.html\">Part One</A><BR>&nbsp;&nbsp;<A HREF=\"two.html\">Part Two</A><BR>"
       "<A HREF=\"three.html\">&nbsp;&nbsp;&nbsp;Part Three</A>",
       {"1 Part One -> text/one.xhtml", "2 Chapter One -> text/one.xhtml#c1", "2 Chapter Two -> text/one.xhtml#c2",
        "3 Scene -> text/one.xhtml#s", "2 Part Two -> text/two.xhtml", "3 Two -> text/two.xhtml#h-1",
        "3 Part Three -> text/three.xhtml"}},
      {"by the lists that hold them",
       "<UL><LI><A HREF=\"one.html\">Part One</A><UL><LI><A HREF=\"two.html\">Part Two</A></UL></UL>",
       {"1 Part One -> text/one.xhtml", "2 Chapter One -> text/one.xhtml#c1", "2 Chapter Two -> text/one.xhtml#c2",
        "3 Scene -> text/one.xhtml#s", "2 Part Two -> text/two.xhtml", "3 Two -> text/two.xhtml#h-1"}},
      {"flat where nothing sets them apart",
       "<A HREF=\"one.html\">Part One</A> <A HREF=\"two.html\">Part Two</A>",
       {"1 Part One -> text/one.xhtml", "2 Chapter One -> text/one.xhtml#c1", "2 Chapter Two -> text/one.xhtml#c2",
        "3 Scene -> text/one.xhtml#s", "1 Part Two -> text/two.xhtml", "2 Two -> text/two.xhtml#h-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Contents(RbWriter()
                           .Compressed("menu.html", Page(c.menu))
                           .Compressed("one.html", Page(chapters))
                           .Compressed("two.html", Page("<H1>Two</H1>"))
                           .Compressed("three.html", Page("<P>3</P>"))
                           .Info("BODY=menu.html\nMENUMARK=1\n")),
              c.contents);
  }
}

std::vector<std::string> Spine(const RbWriter& w) {
  TempDir dir;
  std::vector<std::string> files;
  const epub::Publication p = epub::PlanPublication(SaveBook(dir, w));
  for (const epub::SpineItem& item : p.ReadingOrder()) files.push_back(item.file);
  return files;
}

// Chapters that each begin with a bar of links to the contents, the
// glossary and the next chapter.
RbWriter Barred(const std::string& info, const std::string& next) {
  RbWriter w;
  for (int c = 1; c <= 4; ++c) {
    const std::string n = std::to_string(c);
    std::string bar = "<P><A HREF=\"contents.html\">Contents</A> | <A HREF=\"glossary.html\">Glossary</A>";
    if (c < 4) bar += " | <A HREF=\"ch" + std::to_string(c + 1) + ".html\">" + next + "</A>";
    w.Compressed("ch" + n + ".html", Page(bar + "</P><H1>Chapter " + n + "</H1>" + Text(1)));
  }
  std::string list;
  for (int c = 1; c <= 4; ++c)
    list += "<A HREF=\"ch" + std::to_string(c) + ".html\">The " + std::to_string(c) + "</A><BR>";
  w.Compressed("glossary.html", Page("<P>Terms</P>"))
      .Compressed("contents.html", Page(list + "<A HREF=\"glossary.html\">Glossary</A>"))
      .Info(info);
  return w;
}

// Links most pages repeat are navigation, not order; their texts label no
// contents.
TEST(ReadingOrder, NavigationBarsDecideNothing) {
  const std::vector<std::string> chapters = {"1 Chapter 1 -> text/ch1.xhtml#h-1", "1 Chapter 2 -> text/ch2.xhtml#h-1",
                                             "1 Chapter 3 -> text/ch3.xhtml#h-1", "1 Chapter 4 -> text/ch4.xhtml#h-1"};
  const struct {
    const char* name;
    RbWriter book;
    std::vector<std::string> spine, contents;
  } cases[] = {
      {"BODY names the first chapter: next pages, then the pages every chapter links to",
       Barred("BODY=ch1.html\n", "Next"),
       {"ch1.xhtml", "ch2.xhtml", "ch3.xhtml", "ch4.xhtml", "contents.xhtml", "glossary.xhtml"},
       chapters},
      {"a next link in other words",
       Barred("BODY=ch1.html\n", "Suivant &gt;&gt;"),
       {"ch1.xhtml", "ch2.xhtml", "ch3.xhtml", "ch4.xhtml", "contents.xhtml", "glossary.xhtml"},
       chapters},
      {"BODY names the contents: its order, the bar's pages after the chapters, its bar's texts no labels",
       Barred("BODY=contents.html\nMENUMARK=1\n", "&rarr;"),
       {"contents.xhtml", "ch1.xhtml", "ch2.xhtml", "ch3.xhtml", "ch4.xhtml", "glossary.xhtml"},
       {"1 The 1 -> text/ch1.xhtml", "2 Chapter 1 -> text/ch1.xhtml#h-1", "1 The 2 -> text/ch2.xhtml",
        "2 Chapter 2 -> text/ch2.xhtml#h-1", "1 The 3 -> text/ch3.xhtml", "2 Chapter 3 -> text/ch3.xhtml#h-1",
        "1 The 4 -> text/ch4.xhtml", "2 Chapter 4 -> text/ch4.xhtml#h-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Spine(c.book), c.spine);
    EXPECT_EQ(Contents(c.book), c.contents);
  }
}

// Books made where file names are case-blind link to "CHAPTER2.htm#Part"
// for the entry chapter2.htm and its anchor "part".
TEST(Links, NamesAndFragmentsMatchWhateverTheirCaseWhereOneDoes) {
  const ConvertedBook book(
      RbWriter()
          .Compressed("index.htm",
                      Page("<A HREF=\"CHAPTER2.HTM#Part\">folded</A> <A HREF=\"chapter2.htm#part\">exact</A> "
                           "<A HREF=\"Chapter3.htm#TWICE\">ambiguous</A> <A HREF=\"chapter3.htm#Twice\">one "
                           "of two</A>"))
          .Compressed("chapter2.htm", Page("<P><A NAME=\"part\">Part</A></P>"))
          .Compressed("chapter3.htm", Page("<P><A NAME=\"twice\">1</A></P><P><A NAME=\"Twice\">2</A></P>"))
          .Info("BODY=index.htm\n"));
  const std::string body = book.epub->Body("EPUB/text/index.xhtml");
  EXPECT_NE(body.find("<a href=\"chapter2.xhtml#part\">folded</a>"), std::string::npos) << body;
  EXPECT_NE(body.find("<a href=\"chapter2.xhtml#part\">exact</a>"), std::string::npos) << body;
  EXPECT_NE(body.find("<a href=\"chapter3.xhtml\">ambiguous</a>"), std::string::npos) << body;
  EXPECT_NE(body.find("<a href=\"chapter3.xhtml#Twice\">one of two</a>"), std::string::npos) << body;
}

// A page's index named after the cover is no picture to warn about.
TEST(Cover, AnIndexNamedCoverIsNoPicture) {
  std::vector<std::string> warnings;
  TempDir dir;
  const std::shared_ptr<readers::RbBook> book = readers::RbBook::Open(
      SaveBook(dir, RbWriter().Compressed("cover.html", Page("<P>x</P>")).Stored("cover.hidx", "[names 0]\n")), [&] {
        readers::RbOptions options;
        options.onWarning = [&](const std::string& w) { warnings.push_back(w); };
        return options;
      }());
  EXPECT_FALSE(book->Cover());
  EXPECT_EQ(warnings, std::vector<std::string>{});
}

}  // namespace
}  // namespace quarvel
