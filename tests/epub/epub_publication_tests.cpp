// SPDX-License-Identifier: MIT
// The book model on its own: reading order, navigation, cover and images of
// small books; a page rendered on demand is the page the EPUB holds, in
// whatever order pages are asked for, and reading one page reads only that
// page (and the first, for the book's metadata).

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "epub/Convert.h"
#include "epub/Publication.h"
#include "testing/Pictures.h"
#include "tests/support/EpubTestUtil.h"
#include "tests/support/SizedPicture.h"

namespace quarvel {
namespace {

using testsupport::ConvertedBook;
using testsupport::EpubFile;
using testsupport::kFixedTime;
using testsupport::kGif;
using testsupport::kPng;
using testsupport::RbWriter;
using testsupport::SaveBook;
using testsupport::SizedPng;
using testsupport::TempDir;

// Leaves the title element empty unless a title is given, so most books below take their labels
// from headings, link texts or the book's TITLE. The body goes in unescaped, byte for byte: cases
// pass whole markup through it, and single bytes such as \xE9 as well.
std::string Page(const std::string& body, const std::string& title = "") {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// A page whose stored bytes are not a zlib stream: reading it fails.
RbWriter& Damaged(RbWriter& w, const std::string& name) {
  // The entry keeps its name and place in the book, so planning can list the page, and the failure
  // shows as EZlibError only once its bytes are read. The writer is taken by non-const reference
  // and must be a named variable, not a temporary chain.
  return w.Raw(name, testsupport::CompressedEntryBytes(1, 10, {"not zlib at all"}), 8);
}

// Flattens the reading order to bare file names, without the text/ folder that the contents put
// before theirs. Pages that only a link reaches, like the one made for a linked picture, are not
// in this list.
std::vector<std::string> Files(const epub::Publication& p) {
  std::vector<std::string> files;
  for (const epub::SpineItem& item : p.ReadingOrder()) files.push_back(item.file);
  return files;
}

// Writes each entry as one string so that a whole table of contents compares at once and a failure
// prints all of it. Nesting shows only through the leading level: "2 Detail" directly after "1
// Start" lies beneath Start.
std::vector<std::string> Contents(const epub::Publication& p) {
  std::vector<std::string> entries;
  for (const epub::NavEntry& e : p.Contents())
    entries.push_back(std::to_string(e.level) + " " + e.label + " -> " + e.href);
  return entries;
}

// Keeps the publication's order, which the cases check too: images come as the reading order first
// shows them, not as they are stored, and a cover that no page shows comes last.
std::vector<std::string> ImageFiles(const epub::Publication& p) {
  std::vector<std::string> files;
  for (const epub::PublicationImage& image : p.Images()) files.push_back(image.file + " " + image.mediaType);
  return files;
}

// The cases fill this by position, so a new or moved field means changing each of them. Several
// neighbours are lists of strings, and swapping two of those would still compile.
struct ModelCase {
  const char* name;
  RbWriter book;
  std::vector<std::string> spine;     // content documents in reading order
  std::vector<std::string> contents;  // "level label -> href"
  std::vector<std::string> landmarks;
  // Entries count from 1 in the order the writer adds them, so 0 is free to mean none. With two
  // pages stored first, q.png is entry 3.
  int32_t cover;                    // entry, 0 for none
  std::vector<std::string> images;  // "file media-type" in order of first use
};

TEST(Publication, ModelOfSmallBooks) {
  std::vector<ModelCase> cases;
  // Stored second, the menu still leads because BODY names it. Its links bring two.html before
  // one.html, and labels come from the link texts. No link reaches other.html, so it comes last
  // and is listed by its heading, h-1. Both images are first met on two.xhtml, p.gif before q.png.
  cases.push_back({"the BODY page and its links lead; the rest follows in TOC order",
                   RbWriter()
                       .Compressed("other.html", Page("<h1>Other</h1>", "Other"))
                       .Compressed("menu.html", Page("<a href=\"two.html\">Two</a> <a href=\"one.html#x\">One</a>"))
                       .Compressed("one.html", Page("<p>a</p><a name=x>x</a><img src=p.gif>", "One"))
                       .Compressed("two.html", Page("<img src=\"p.gif\"><img src=\"q.png\">", "Two"))
                       .Stored("p.gif", kGif)
                       .Stored("q.png", kPng)
                       .Info("BODY=menu.html\n"),
                   {"menu.xhtml", "two.xhtml", "one.xhtml", "other.xhtml"},
                   {"1 Two -> text/two.xhtml", "1 One -> text/one.xhtml#x", "1 Other -> text/other.xhtml#h-1"},
                   {"bodymatter Start text/menu.xhtml"},
                   0,
                   {"p.gif image/gif", "q.png image/png"}});
  // Without BODY the first stored page leads. Levels are relative: the h2 headings stand at level
  // 1 and the h3 at 2. The made ids start again at h-1 on each page. Q.PNG finds q.png whatever
  // the case of its letters, so the image is listed once.
  cases.push_back({"headings make the contents; the picture the first page opens with is the cover",
                   RbWriter()
                       .Compressed("a.htm", Page("<img src=\"q.png\"><h2>Start</h2><h3>Detail</h3>"))
                       .Compressed("b.htm", Page("<h2>Next</h2><img src=\"Q.PNG\"><img src=\"p.gif\">"))
                       .Stored("q.png", SizedPng(100, 100))
                       .Stored("p.gif", kGif),
                   {"a.xhtml", "b.xhtml"},
                   {"1 Start -> text/a.xhtml#h-1", "2 Detail -> text/a.xhtml#h-2", "1 Next -> text/b.xhtml#h-1"},
                   {"bodymatter Start text/a.xhtml"},
                   3,
                   {"q.png image/png", "p.gif image/gif"}});
  // The contents take the link's text, Go, over the page's own title, Begin, and the menu page
  // gets a landmark but no entry of its own. MENUMARK holds a file name here; in the cases where
  // it is 1, the BODY page is the contents page.
  cases.push_back({"one entry per page without headings; a menu page named by MENUMARK",
                   RbWriter()
                       .Compressed("start.html", Page("text", "Begin"))
                       .Compressed("toc.html", Page("<a href=\"start.html\">Go</a>"))
                       .Info("BODY=start.html\nMENUMARK=toc.html\n"),
                   {"start.xhtml", "toc.xhtml"},
                   {"1 Go -> text/start.xhtml"},
                   {"bodymatter Start text/start.xhtml", "toc Contents text/toc.xhtml"},
                   0,
                   {}});
  // Reading order decides who keeps the plain name. "x y.gif" is shown first and becomes x_y.gif,
  // so the picture really stored as x_y.gif must take x_y-2.gif, although it comes earlier in the
  // book. The pages "a b.html" and "a_b.html" are told apart the same way.
  cases.push_back({"names two entries would share are told apart in reading order",
                   RbWriter()
                       .Compressed("a b.html", Page("<img src=\"x y.gif\"><img src=\"x_y.gif\">", "First"))
                       .Compressed("a_b.html", Page("page", "Second"))
                       .Stored("x_y.gif", kGif)
                       .Stored("x y.gif", kGif),
                   {"a_b.xhtml", "a_b-2.xhtml"},
                   {"1 First -> text/a_b.xhtml", "1 Second -> text/a_b-2.xhtml"},
                   {"bodymatter Start text/a_b.xhtml"},
                   0,
                   {"x_y.gif image/gif", "x_y-2.gif image/gif"}});
  // Both spellings of a link to the page itself count, "#n1" and "book.html#n1". Taken as
  // contents, these links would give entries labelled 1, 2 and 1 in place of the two headings.
  cases.push_back({"links to places on the page itself are footnotes, not contents: its headings are",
                   RbWriter()
                       .Compressed("book.html", Page("<h2>One</h2><p>a<a href=\"#n1\">1</a></p><h2>Two</h2>"
                                                     "<p>b<a href=\"#n2\">2</a> <a href=\"book.html#n1\">1</a></p>"
                                                     "<p><a name=n1>1</a> x</p><p><a name=n2>2</a> y</p>"))
                       .Info("BODY=book.html\nMENUMARK=1\n"),
                   {"book.xhtml"},
                   {"1 One -> text/book.xhtml#h-1", "1 Two -> text/book.xhtml#h-2"},
                   {"bodymatter Start text/book.xhtml", "toc Contents text/book.xhtml"},
                   0,
                   {}});
  // The spine puts ch3 between ch1 and about because ch1 links to it. The headings of ch1 go one
  // level beneath the link's entry: h2 to 2, h3 to 3. Chapter 3 stays at level 1, since the title
  // page has no link to its page. About has a single heading with the link's own words, and no
  // second entry is made for it.
  cases.push_back(
      {"a title page's links get the headings of the pages they lead to, and pages reached "
       "further on theirs, a next page right after the one that leads to it",
       RbWriter()
           .Compressed("ch3.html", Page("<h2>Chapter 3</h2>"))
           .Compressed("title.html", Page("<a href=\"ch1.html\">Start</a> <a href=\"about.html\">About</a>"))
           .Compressed("about.html", Page("<h1>About</h1><p>who</p>"))
           .Compressed("ch1.html", Page("<h2>Chapter 1</h2><h3>Part</h3><h2>Chapter 2</h2>"
                                        "<a href=\"ch3.html\">next</a>"))
           .Compressed("loose.html", Page("<h1>Loose</h1>"))
           .Info("BODY=title.html\n"),
       {"title.xhtml", "ch1.xhtml", "ch3.xhtml", "about.xhtml", "loose.xhtml"},
       {"1 Start -> text/ch1.xhtml", "2 Chapter 1 -> text/ch1.xhtml#h-1", "3 Part -> text/ch1.xhtml#h-2",
        "2 Chapter 2 -> text/ch1.xhtml#h-3", "1 Chapter 3 -> text/ch3.xhtml#h-1", "1 About -> text/about.xhtml",
        "1 Loose -> text/loose.xhtml#h-1"},
       {"bodymatter Start text/title.xhtml"},
       0,
       {}});
  // More Fables has two headings, and both are listed beneath its link. The heading Last is left
  // out, because the menu itself names a place in last.html. The entry for the whole page, Final,
  // goes before the one for a place in it, The End, although the menu has them the other way
  // round.
  cases.push_back(
      {"a menu entry for a page of several stories lists them, unless the menu lists places in it",
       RbWriter()
           .Compressed("index.html", Page("<h1>Fables</h1><a href=\"fox.html\">The Fox</a> "
                                          "<a href=\"more.html\">More Fables</a> "
                                          "<a href=\"last.html#end\">The End</a> "
                                          "<a href=\"last.html\">Final</a>"))
           .Compressed("fox.html", Page("<h2>The Fox</h2><p>sour</p>"))
           .Compressed("more.html", Page("<h2>The Crow</h2><h2>The Lion</h2>"))
           .Compressed("last.html", Page("<h2>Last</h2><p id=end>end</p>"))
           .Info("BODY=index.html\nMENUMARK=1\n"),
       {"index.xhtml", "fox.xhtml", "more.xhtml", "last.xhtml"},
       {"1 The Fox -> text/fox.xhtml", "1 More Fables -> text/more.xhtml", "2 The Crow -> text/more.xhtml#h-1",
        "2 The Lion -> text/more.xhtml#h-2", "1 Final -> text/last.xhtml", "1 The End -> text/last.xhtml#end"},
       {"bodymatter Start text/index.xhtml", "toc Contents text/index.xhtml"},
       0,
       {}});
  // Only the names section counts, so x, listed under another one, gives no entry. Of its four
  // names, "empty" has no text to serve as a label and "gone" has no anchor on the page. Crow
  // precedes lion, as on the page, though the index lists lion first. An index that cannot be read
  // as one leaves fox.html with just its link's entry.
  cases.push_back(
      {"a page without headings lists the places its index entry names, by their anchors' text, in its order",
       RbWriter()
           .Compressed("index.html", Page("<a href=\"more.html\">More Fables</a> <a href=\"fox.html\">Fox</a>"))
           .Compressed("more.html", Page("<p><a name=\"crow\">The Crow</a> ...</p><a name=\"empty\"></a>"
                                         "<p><a name=\"lion\">The Lion</a> ...</p><a name=x>unlisted</a>"))
           .Stored("more.hidx",
                   "[tags 0]\n[paragraphs 0]\n[names 4]\n\"lion\" 40\n\"crow\" 0\n"
                   "\"empty\" 80\n\"gone\" 90\n[other 1]\n\"x\" 1\n")
           .Compressed("fox.html", Page("<p><a name=\"f\">The Fox</a></p>"))
           .Stored("fox.hidx", "not an index")
           .Info("BODY=index.html\nMENUMARK=1\n"),
       {"index.xhtml", "more.xhtml", "fox.xhtml"},
       {"1 More Fables -> text/more.xhtml", "2 The Crow -> text/more.xhtml#crow", "2 The Lion -> text/more.xhtml#lion",
        "1 Fox -> text/fox.xhtml"},
       {"bodymatter Start text/index.xhtml", "toc Contents text/index.xhtml"},
       0,
       {}});
  // Stored first, ch3 still comes third, reached through ch1 and ch2. Its link back to ch1 must
  // not place that page a second time or loop. The labels are the pages' titles; the link text
  // "next" would say nothing about where it leads.
  cases.push_back({"next links are followed from the BODY page, breadth first; unreached pages in TOC order",
                   RbWriter()
                       .Compressed("ch3.html", Page("<p>3</p><a href=\"ch1.html\">again</a>", "Three"))
                       .Compressed("spare.html", Page("<p>s</p>", "Spare"))
                       .Compressed("ch1.html", Page("<p>1</p><a href=\"ch2.html\">next</a>", "One"))
                       .Compressed("ch2.html", Page("<p>2</p><a href=\"ch3.html\">next</a>", "Two"))
                       .Info("BODY=ch1.html\n"),
                   {"ch1.xhtml", "ch2.xhtml", "ch3.xhtml", "spare.xhtml"},
                   {"1 One -> text/ch1.xhtml", "1 Two -> text/ch2.xhtml", "1 Three -> text/ch3.xhtml",
                    "1 Spare -> text/spare.xhtml"},
                   {"bodymatter Start text/ch1.xhtml"},
                   0,
                   {}});
  // The menu's link holds only a picture and so offers no text for a label, which leaves the
  // book's TITLE as the last choice. BODY is not given, so the first stored page opens the book
  // and the menu named by MENUMARK follows it.
  cases.push_back({"a page with neither title nor heading is labelled by the book's title, not its file",
                   RbWriter()
                       .Compressed("index.html", Page("<p>text</p>"))
                       .Compressed("menu.html", Page("<a href=\"index.html\"><img src=\"p.gif\"></a>"))
                       .Stored("p.gif", kGif)
                       .Info("TITLE=The Book\nMENUMARK=menu.html\n"),
                   {"index.xhtml", "menu.xhtml"},
                   {"1 The Book -> text/index.xhtml"},
                   {"bodymatter Start text/index.xhtml", "toc Contents text/menu.xhtml"},
                   0,
                   {"p.gif image/gif"}});

  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The publication goes back to the book's file for what it is asked later, so that file must
    // outlast it. Declaring dir first does this, as locals are destroyed in reverse order.
    const epub::Publication p = epub::PlanPublication(SaveBook(dir, c.book));
    EXPECT_EQ(Files(p), c.spine);
    EXPECT_EQ(Contents(p), c.contents);
    std::vector<std::string> landmarks;
    for (const epub::Landmark& l : p.Landmarks()) landmarks.push_back(l.type + " " + l.label + " " + l.href);
    EXPECT_EQ(landmarks, c.landmarks);
    const std::optional<epub::CoverImage> cover = p.Cover();
    EXPECT_EQ(cover ? cover->picture : 0, c.cover);
    EXPECT_EQ(ImageFiles(p), c.images);
  }
}

// A cover is a picture that stands for the book, not any picture in it.
TEST(Publication, CoverIsALeadingPictureOfACoversSizeOrOneNamedSo) {
  // Each book is both converted and planned, so that the cover the model reports can be held
  // against the one the EPUB marks.
  struct CoverCase {
    const char* name;
    RbWriter book;
    int32_t cover;  // entry, 0 for none
    std::vector<std::string> images;
  };
  // One picture serves three cases, so its size is the same in each and only its place on the page
  // differs: it is the cover when the page opens with it or with a spacer before it, and no cover
  // once text comes first.
  const std::string big = SizedPng(120, 160);
  std::vector<CoverCase> cases;
  cases.push_back({"a small picture in chapter 2",
                   RbWriter()
                       .Compressed("one.html", Page("<h1>One</h1>"))
                       .Compressed("two.html", Page("<img src=\"small.png\"><p>two</p>"))
                       .Stored("small.png", SizedPng(16, 12)),
                   0,
                   {"small.png image/png"}});
  cases.push_back({"a picture of a cover's size that the first page opens with",
                   RbWriter()
                       .Compressed("one.html", Page("<div><img src=\"big.png\"></div><h1>One</h1><img src=p.gif>"))
                       .Stored("big.png", big)
                       .Stored("p.gif", kGif),
                   2,
                   {"big.png image/png", "p.gif image/gif"}});
  // Passing over the spacer matters for the cover alone. The list of images still begins with
  // p.gif, which the page shows first, while the cover is entry 2, big.png.
  cases.push_back({"a spacer before it is passed over",
                   RbWriter()
                       .Compressed("one.html", Page("<img src=p.gif> <img src=\"big.png\"><p>text</p>"))
                       .Stored("big.png", big)
                       .Stored("p.gif", kGif),
                   2,
                   {"p.gif image/gif", "big.png image/png"}});
  cases.push_back({"a large picture after text",
                   RbWriter().Compressed("one.html", Page("<p>text</p><img src=\"big.png\">")).Stored("big.png", big),
                   0,
                   {"big.png image/png"}});
  // This picture opens the first page and is as high as the 100 by 100 one that is a cover in the
  // model test above, so it is not lack of height that rules it out.
  cases.push_back({"a banner",
                   RbWriter()
                       .Compressed("one.html", Page("<img src=\"wide.png\"><p>text</p>"))
                       .Stored("wide.png", SizedPng(600, 100)),
                   0,
                   {"wide.png image/png"}});
  cases.push_back({"a picture the book names as its cover, shown by no page, comes last",
                   RbWriter()
                       .Compressed("one.html", Page("<p>text</p><img src=p.gif>"))
                       .Stored("p.gif", kGif)
                       .Stored("Cover.png", SizedPng(40, 60)),
                   3,
                   {"p.gif image/gif", "Cover.png image/png"}});
  for (const CoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvertedBook converted(c.book);
    const epub::Publication p = epub::PlanPublication(converted.bookPath);
    const std::optional<epub::CoverImage> cover = p.Cover();
    EXPECT_EQ(cover ? cover->picture : 0, c.cover);
    EXPECT_EQ(ImageFiles(p), c.images);
    // The EPUB marks the same picture, and holds it.
    const std::string opf = converted.Opf();
    // Searches the whole package document, so the text "cover-image" may appear there only as the
    // cover's mark. A case with a file or title containing it would be taken to have a cover.
    EXPECT_EQ(opf.find("cover-image") != std::string::npos, c.cover != 0) << opf;
    if (cover) {
      // An image's id in the package is "img-" and its file name, so cutting the prefix off the
      // cover's id gives the member to look up under EPUB/images. Its bytes must equal those the
      // model hands out.
      const std::string file = testsupport::Between(opf, "<meta name=\"cover\" content=\"img-", "\"");
      EXPECT_EQ(converted.epub->Data("EPUB/images/" + file), cover->bytes);
    }
  }
}

// Links whose target is in the book are kept: to a page whose anchor is
// gone (to the page), to a page whose name is not ASCII, to a picture.
TEST(Publication, LinksToWhatTheBookHolds) {
  // The page name holds the single byte E9, and links reach it both by that byte and by %E9. In
  // the output the byte becomes an underscore in the file name, caf_.xhtml, and UTF-8, C3 A9, in
  // the label. The picture's link makes no entry in the contents.
  const ConvertedBook converted(RbWriter()
                                    .Compressed("index.html", Page("<a href=\"ch.html#gone\">Chapter</a> "
                                                                   "<a href=\"caf\xE9.html\">Caf\xE9</a> "
                                                                   "<a href=\"caf%E9.html#x\">There</a> "
                                                                   "<a href=\"map.png\">Map</a>",
                                                                   "Index"))
                                    .Compressed("ch.html", Page("<p>ch</p>", "Ch"))
                                    .Compressed("caf\xE9.html", Page("<p id=x>x</p>", "Caf\xE9"))
                                    .Stored("map.png", kPng)
                                    .Info("BODY=index.html\n"));
  const epub::Publication p = epub::PlanPublication(converted.bookPath);
  EXPECT_EQ(Files(p), (std::vector<std::string>{"index.xhtml", "ch.xhtml", "caf_.xhtml"}));
  EXPECT_EQ(Contents(p), (std::vector<std::string>{"1 Chapter -> text/ch.xhtml", "1 Caf\xC3\xA9 -> text/caf_.xhtml",
                                                   "1 There -> text/caf_.xhtml#x"}));
  // The link to the missing anchor loses its "#gone" and keeps the page, while "#x" exists and
  // stays. The page made for the picture carries the picture's entry number, 4, in its name.
  EXPECT_EQ(testsupport::AllBetween(converted.epub->Body("EPUB/text/index.xhtml"), "href=\"", "\""),
            (std::vector<std::string>{"ch.xhtml", "caf_.xhtml", "caf_.xhtml#x", "map.4.xhtml"}));
  // The picture is packaged, shown by a page of its own that only the link
  // reaches.
  EXPECT_EQ(converted.epub->Data("EPUB/images/map.png"), kPng);
  // linear="no" keeps the picture's page out of the normal run of reading, which agrees with the
  // three files the reading order lists above.
  EXPECT_NE(converted.Opf().find("<itemref idref=\"p-map.4\" linear=\"no\"/>"), std::string::npos) << converted.Opf();
  EXPECT_NE(converted.epub->Data("EPUB/text/map.4.xhtml").find("<img src=\"../images/map.png\" alt=\"map.png\"/>"),
            std::string::npos);
}

// The three pages cover the choices for a page's title in turn: its own title element, then its
// heading, then the book's TITLE. Valid indexes run from 0 to 2, and the first one past the end
// must throw for titles and for rendering alike.
TEST(Publication, MetadataAndPageTitles) {
  TempDir dir;
  const std::string path = SaveBook(dir, RbWriter()
                                             .Compressed("a.html", Page("<h1>Heading</h1>"))
                                             .Compressed("b.html", Page("plain"))
                                             .Compressed("c.html", Page("x", "Titled"))
                                             .Info("TITLE=The Book\nAUTHOR=Doe, Jane\nISBN=0-306-40615-2\n"));
  epub::ConvertOptions options;
  options.language = "pt-BR";
  options.modified = kFixedTime;
  const epub::Publication p = epub::PlanPublication(path, options);
  EXPECT_EQ(p.Meta().title, "The Book");
  ASSERT_EQ(p.Meta().creators.size(), 1u);
  EXPECT_EQ(p.Meta().creators[0].name, "Jane Doe");
  EXPECT_EQ(p.Meta().creators[0].fileAs, "Doe, Jane");
  EXPECT_EQ(p.Meta().language, "pt-BR");
  EXPECT_EQ(p.Meta().identifier, "urn:isbn:0306406152");
  EXPECT_EQ(p.Meta().modified, "2001-02-03T04:05:06Z");
  EXPECT_EQ(p.Modified(), kFixedTime);
  EXPECT_EQ(p.PageTitle(0), "Heading");
  EXPECT_EQ(p.PageTitle(1), "The Book");
  EXPECT_EQ(p.PageTitle(2), "Titled");
  EXPECT_THROW(p.PageTitle(3), EIndexError);
  EXPECT_THROW(epub::RenderPage(p, 3), EIndexError);
}

TEST(Publication, CreatorsTheAuthorValueNames) {
  struct AuthorCase {
    const char* author;
    std::vector<std::string> creators;  // "name | file-as"
  };
  // The value is split at each ampersand, and blank pieces are dropped, so "Aesop&Doe, Jane&"
  // names two people and " & " nobody. A piece with exactly one comma is turned round and keeps
  // its old form for filing. With two commas, as in "Smith, John, Jr.", it stays as written and
  // has no file-as.
  const AuthorCase cases[] = {
      {"Smith, John & Doe, Jane", {"John Smith | Smith, John", "Jane Doe | Doe, Jane"}},
      {"Aesop&Doe, Jane&", {"Aesop | ", "Jane Doe | Doe, Jane"}},
      {"Smith, John, Jr.", {"Smith, John, Jr. | "}},
      {" & ", {}},
  };
  for (const AuthorCase& c : cases) {
    SCOPED_TRACE(c.author);
    const ConvertedBook converted(
        RbWriter().Compressed("a.html", Page("x")).Info(std::string("AUTHOR=") + c.author + "\n"));
    const epub::Publication p = epub::PlanPublication(converted.bookPath);
    std::vector<std::string> creators;
    for (const epub::Creator& creator : p.Meta().creators) creators.push_back(creator.name + " | " + creator.fileAs);
    EXPECT_EQ(creators, c.creators);
    // Each its own dc:creator, each file-as refining its own.
    const std::string opf = converted.Opf();
    for (size_t i = 0; i < c.creators.size(); ++i) {
      // The first creator's id has no number and the second's is creator-2; there is no creator-1.
      const std::string id = i == 0 ? "creator" : "creator-" + std::to_string(i + 1);
      // The name is compared as it stands, so these cases need names without characters that XML
      // escapes.
      EXPECT_NE(opf.find("<dc:creator id=\"" + id + "\">" + p.Meta().creators[i].name + "</dc:creator>"),
                std::string::npos)
          << opf;
      // Compares two truths, so it fails both when a file-as is missing and when one is written
      // for a creator who has none.
      EXPECT_EQ(opf.find("<meta refines=\"#" + id + "\" property=\"file-as\">") != std::string::npos,
                !p.Meta().creators[i].fileAs.empty())
          << opf;
    }
  }
}

// Every page rendered on demand, last first, is the member the EPUB holds;
// so is every page of a book whose image names depend on the order pages
// show them. The images they name are found by the names they use.
TEST(Publication, PagesOnDemandAreThePagesOfTheEpub) {
  // In the second book the first page uses up x_y.gif and x_y-2.gif, the latter for the picture
  // stored as x_y.gif. The second page then shows a picture whose own name is x_y-2.gif, so its
  // names come out right only if the first page's are counted before it.
  const RbWriter books[] = {
      RbWriter()
          .Compressed("one.html", Page("<font face=Arial>arial</font><img src=p.gif> <a href=\"two.html#b\">2</a>"))
          .Compressed("two.html", Page("<a name=b>b</a><img src=\"q.png\"><a href=\"http://x.org/a b\">web</a>"))
          .Stored("p.gif", kGif)
          .Stored("q.png", kPng),
      RbWriter()
          .Compressed("one.html", Page("<img src=\"x y.gif\"><img src=\"x_y.gif\">"))
          .Compressed("two.html", Page("<img src=\"x_y-2.gif\"><img src=\"x-2.gif\"><img src=\"x y.gif\">"))
          .Stored("x_y.gif", kGif)
          .Stored("x y.gif", kGif)
          .Stored("x-2.gif", kGif)
          .Stored("x_y-2.gif", kGif),
  };
  for (const RbWriter& w : books) {
    const ConvertedBook converted(w);
    epub::ConvertOptions options;
    options.modified = kFixedTime;
    const epub::Publication p = epub::PlanPublication(converted.bookPath, options);
    // The condition tests i before lowering it, so the body runs from the last index down to 0 and
    // the unsigned counter never wraps inside it. Going backwards makes the last page the first
    // one asked for.
    for (size_t i = p.ReadingOrder().size(); i-- > 0;) {
      SCOPED_TRACE(p.ReadingOrder()[i].file);
      const epub::RenderedPage page = epub::RenderPage(p, i);
      ASSERT_EQ(page.documents.size(), 1u);
      EXPECT_EQ(page.documents[0].file, p.ReadingOrder()[i].file);
      // Refers into page, which must therefore stay a named variable for the rest of the loop
      // body.
      const std::string& xhtml = page.documents[0].xhtml;
      EXPECT_EQ(xhtml, converted.epub->Data("EPUB/text/" + p.ReadingOrder()[i].file));
      for (const std::string& src : testsupport::AllBetween(xhtml, "src=\"", "\"")) {
        const std::optional<epub::ImageContent> image = epub::ImageByHref(p, src);
        ASSERT_TRUE(image) << src;
        // The src is relative to the text folder; dropping its first three characters, "../",
        // leaves images/ and the file name, the member's path below EPUB/.
        EXPECT_EQ(image->bytes, converted.epub->Data("EPUB/" + src.substr(3)));
      }
    }
  }

  const ConvertedBook converted(books[0]);
  const epub::Publication p = epub::PlanPublication(converted.bookPath);
  const epub::RenderedPage first = epub::RenderPage(p, 0);
  // The styles are those of the one page rendered: the font rule belongs to the first page and
  // must not turn up with the second.
  EXPECT_NE(first.css.find(".ff-arial"), std::string::npos) << first.css;
  EXPECT_EQ(epub::RenderPage(p, 1).css.find(".ff-arial"), std::string::npos);
  EXPECT_EQ(epub::ImageByHref(p, "images/q.png")->mediaType, "image/png");
  EXPECT_EQ(epub::ImageByHref(p, "q.png")->picture, 4);
  // An image is found with "../images/", with "images/" or by its bare name. An unknown file,
  // another folder and an empty href find nothing, and neither does a path that steps out of the
  // folder, although p.gif is in the book.
  for (const char* href : {"../images/none.gif", "../text/one.xhtml", "../images/../p.gif", ""})
    EXPECT_FALSE(epub::ImageByHref(p, href)) << href;
}

// Planning parses the pages links reach from the BODY page, rendering a page
// reads that page and the first: pages that cannot be read elsewhere in the
// book, or among those links reach, disturb neither, though the conversion
// fails on them.
TEST(Publication, ReadsOnlyThePagesItNeeds) {
  TempDir dir;
  RbWriter w;
  w.Compressed("first.html", Page("<img src=\"p.png\"><a href=\"second.html\">2</a>"));
  Damaged(w, "second.html");
  w.Compressed("third.html", Page("<p>sound</p><a href=\"fourth.html\">4</a><img src=q.png>", "Third"));
  Damaged(w, "fourth.html");
  w.Stored("p.png", SizedPng(100, 100)).Stored("q.png", kPng).Info("BODY=first.html\n");
  const std::string path = SaveBook(dir, w);

  // Planning gets past second.html although the first page links to it. What that page links to
  // stays unknown, so the third and fourth pages follow simply in the order they are stored.
  const epub::Publication p = epub::PlanPublication(path);
  EXPECT_EQ(Files(p), (std::vector<std::string>{"first.xhtml", "second.xhtml", "third.xhtml", "fourth.xhtml"}));
  ASSERT_TRUE(p.Cover());
  EXPECT_EQ(p.Cover()->picture, 5);
  // Copies the string, because the rendered page is a temporary that is gone at the end of this
  // statement. Index 2 is the third page, which lies between the two damaged ones.
  const std::string third = epub::RenderPage(p, 2).documents.at(0).xhtml;
  EXPECT_NE(third.find("<p>sound</p>"), std::string::npos) << third;
  // The link's target has a name from the plan, so it can be written although fourth.html itself
  // cannot be read.
  EXPECT_NE(third.find("href=\"fourth.xhtml\""), std::string::npos) << third;
  EXPECT_NE(third.find("src=\"../images/q.png\""), std::string::npos) << third;
  EXPECT_EQ(p.PageTitle(2), "Third");
  EXPECT_THROW(epub::RenderPage(p, 1), EZlibError);
  EXPECT_THROW(epub::ConvertBook(path, dir / "b.epub"), EZlibError);
  // A conversion that fails must leave no file under the output's name, which could be mistaken
  // for a finished book.
  EXPECT_FALSE(std::filesystem::exists(dir / "b.epub"));
}

// What was asked of a publication before does not change the EPUB written
// from it.
TEST(Publication, WrittenAlikeWhateverWasAskedBefore) {
  RbWriter w;
  w.Compressed("a.html", Page("<img src=\"x y.gif\"><h1>A</h1>"))
      .Compressed("b.html", Page("<img src=\"x_y.gif\"><font color=blue>b</font><h1>B</h1>"))
      .Stored("x_y.gif", kGif)
      .Stored("x y.gif", kGif);
  const ConvertedBook converted(w);
  epub::ConvertOptions options;
  // The time of modification is written into the EPUB, so it has to be fixed for the byte
  // comparisons below to hold.
  options.modified = kFixedTime;
  const epub::Publication p = epub::PlanPublication(converted.bookPath, options);
  // Asks for the second page first. If names were given out in the order of asking, its picture
  // would become x_y.gif; by reading order that name belongs to page a, and this one is x_y-2.gif,
  // as the next check expects.
  epub::RenderPage(p, 1);
  ASSERT_TRUE(epub::ImageByHref(p, "../images/x_y-2.gif"));
  p.Contents();
  TempDir dir;
  EXPECT_EQ(epub::WriteEpub(p, dir / "again.epub").images, 2u);
  // Compares whole files, so the order of members, the image names and the styles must all agree
  // with a conversion that was asked nothing beforehand.
  EXPECT_EQ(testsupport::ReadFile(dir / "again.epub"), testsupport::ReadFile(converted.epubPath));
  // Written twice from one publication, the images taken for the first
  // are read again for the second.
  EXPECT_EQ(epub::WriteEpub(p, dir / "third.epub").pages, 2u);
  EXPECT_EQ(testsupport::ReadFile(dir / "third.epub"), testsupport::ReadFile(converted.epubPath));
  EXPECT_EQ(epub::ImageByHref(p, "../images/x_y.gif")->bytes, kGif);
}

}  // namespace
}  // namespace quarvel
