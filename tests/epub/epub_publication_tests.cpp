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

namespace quarvel {
namespace {

using testsupport::ConvertedBook;
using testsupport::EpubFile;
using testsupport::kFixedTime;
using testsupport::kGif;
using testsupport::kPng;
using testsupport::RbWriter;
using testsupport::SaveBook;
using testsupport::TempDir;

std::string Page(const std::string& body, const std::string& title = "") {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// A page whose stored bytes are not a zlib stream: reading it fails.
RbWriter& Damaged(RbWriter& w, const std::string& name) {
  return w.Raw(name, testsupport::CompressedEntryBytes(1, 10, {"not zlib at all"}), 8);
}

std::vector<std::string> Files(const epub::Publication& p) {
  std::vector<std::string> files;
  for (const epub::SpineItem& item : p.ReadingOrder()) files.push_back(item.file);
  return files;
}

std::vector<std::string> Contents(const epub::Publication& p) {
  std::vector<std::string> entries;
  for (const epub::NavEntry& e : p.Contents())
    entries.push_back(std::to_string(e.level) + " " + e.label + " -> " + e.href);
  return entries;
}

std::vector<std::string> ImageFiles(const epub::Publication& p) {
  std::vector<std::string> files;
  for (const epub::PublicationImage& image : p.Images()) files.push_back(image.file + " " + image.mediaType);
  return files;
}

struct ModelCase {
  const char* name;
  RbWriter book;
  std::vector<std::string> spine;     // content documents in reading order
  std::vector<std::string> contents;  // "level label -> href"
  std::vector<std::string> landmarks;
  int32_t cover;                    // entry, 0 for none
  std::vector<std::string> images;  // "file media-type" in order of first use
};

TEST(Publication, ModelOfSmallBooks) {
  std::vector<ModelCase> cases;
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
                   {"1 Two -> text/two.xhtml", "1 One -> text/one.xhtml#x"},
                   {"bodymatter Start text/menu.xhtml"},
                   0,
                   {"p.gif image/gif", "q.png image/png"}});
  cases.push_back({"headings make the contents; the first page's first picture is the cover",
                   RbWriter()
                       .Compressed("a.htm", Page("<img src=\"q.png\"><h2>Start</h2><h3>Detail</h3>"))
                       .Compressed("b.htm", Page("<h2>Next</h2><img src=\"Q.PNG\"><img src=\"p.gif\">"))
                       .Stored("q.png", kPng)
                       .Stored("p.gif", kGif),
                   {"a.xhtml", "b.xhtml"},
                   {"1 Start -> text/a.xhtml#h-1", "2 Detail -> text/a.xhtml#h-2", "1 Next -> text/b.xhtml#h-1"},
                   {"bodymatter Start text/a.xhtml"},
                   3,
                   {"q.png image/png", "p.gif image/gif"}});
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
  cases.push_back({"names two entries would share are told apart in reading order",
                   RbWriter()
                       .Compressed("a b.html", Page("<img src=\"x y.gif\"><img src=\"x_y.gif\">", "First"))
                       .Compressed("a_b.html", Page("page", "Second"))
                       .Stored("x_y.gif", kGif)
                       .Stored("x y.gif", kGif),
                   {"a_b.xhtml", "a_b-2.xhtml"},
                   {"1 First -> text/a_b.xhtml", "1 Second -> text/a_b-2.xhtml"},
                   {"bodymatter Start text/a_b.xhtml"},
                   4,
                   {"x_y.gif image/gif", "x_y-2.gif image/gif"}});

  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const epub::Publication p = epub::PlanPublication(SaveBook(dir, c.book));
    EXPECT_EQ(Files(p), c.spine);
    EXPECT_EQ(Contents(p), c.contents);
    std::vector<std::string> landmarks;
    for (const epub::Landmark& l : p.Landmarks()) landmarks.push_back(l.type + " " + l.label + " " + l.href);
    EXPECT_EQ(landmarks, c.landmarks);
    const std::optional<epub::CoverImage> cover = p.Cover();
    EXPECT_EQ(cover ? cover->entry : 0, c.cover);
    EXPECT_EQ(ImageFiles(p), c.images);
  }
}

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
  EXPECT_EQ(p.Meta().creator, "Jane Doe");
  EXPECT_EQ(p.Meta().creatorFileAs, "Doe, Jane");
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

// Every page rendered on demand, last first, is the member the EPUB holds;
// so is every page of a book whose image names depend on the order pages
// show them. The images they name are found by the names they use.
TEST(Publication, PagesOnDemandAreThePagesOfTheEpub) {
  const RbWriter books[] = {
      RbWriter()
          .Compressed("one.html", Page("<font color=red>red</font><img src=p.gif> <a href=\"two.html#b\">2</a>"))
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
    for (size_t i = p.ReadingOrder().size(); i-- > 0;) {
      SCOPED_TRACE(p.ReadingOrder()[i].file);
      const epub::RenderedPage page = epub::RenderPage(p, i);
      EXPECT_EQ(page.xhtml, converted.epub->Data("EPUB/text/" + p.ReadingOrder()[i].file));
      EXPECT_EQ(epub::PageXhtml(p, i), page.xhtml);
      for (const std::string& src : testsupport::AllBetween(page.xhtml, "src=\"", "\"")) {
        const std::optional<epub::ImageContent> image = epub::ImageByHref(p, src);
        ASSERT_TRUE(image) << src;
        EXPECT_EQ(image->bytes, converted.epub->Data("EPUB/" + src.substr(3)));
      }
    }
  }

  const ConvertedBook converted(books[0]);
  const epub::Publication p = epub::PlanPublication(converted.bookPath);
  const epub::RenderedPage first = epub::RenderPage(p, 0);
  EXPECT_NE(first.css.find(".c-ed0000"), std::string::npos) << first.css;
  EXPECT_EQ(epub::RenderPage(p, 1).css.find(".c-ed0000"), std::string::npos);
  EXPECT_EQ(epub::ImageByHref(p, "images/q.png")->mediaType, "image/png");
  EXPECT_EQ(epub::ImageByHref(p, "q.png")->entry, 4);
  for (const char* href : {"../images/none.gif", "../text/one.xhtml", "../images/../p.gif", ""})
    EXPECT_FALSE(epub::ImageByHref(p, href)) << href;
}

// Planning parses the BODY page only, rendering a page reads that page and
// the first: pages that cannot be read elsewhere in the book disturb neither,
// though the conversion fails on them.
TEST(Publication, ReadsOnlyThePagesItNeeds) {
  TempDir dir;
  RbWriter w;
  w.Compressed("first.html", Page("<img src=\"p.gif\"><a href=\"second.html\">2</a>"));
  Damaged(w, "second.html");
  w.Compressed("third.html", Page("<p>sound</p><a href=\"fourth.html\">4</a><img src=q.png>", "Third"));
  Damaged(w, "fourth.html");
  w.Stored("p.gif", kGif).Stored("q.png", kPng).Info("BODY=first.html\n");
  const std::string path = SaveBook(dir, w);

  const epub::Publication p = epub::PlanPublication(path);
  EXPECT_EQ(Files(p), (std::vector<std::string>{"first.xhtml", "second.xhtml", "third.xhtml", "fourth.xhtml"}));
  ASSERT_TRUE(p.Cover());
  EXPECT_EQ(p.Cover()->entry, 5);
  const std::string third = epub::PageXhtml(p, 2);
  EXPECT_NE(third.find("<p>sound</p>"), std::string::npos) << third;
  EXPECT_NE(third.find("href=\"fourth.xhtml\""), std::string::npos) << third;
  EXPECT_NE(third.find("src=\"../images/q.png\""), std::string::npos) << third;
  EXPECT_EQ(p.PageTitle(2), "Third");
  EXPECT_THROW(epub::PageXhtml(p, 1), EZlibError);
  EXPECT_THROW(epub::ConvertBook(path, dir / "b.epub"), EZlibError);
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
  options.modified = kFixedTime;
  const epub::Publication p = epub::PlanPublication(converted.bookPath, options);
  epub::RenderPage(p, 1);
  ASSERT_TRUE(epub::ImageByHref(p, "../images/x_y-2.gif"));
  p.Contents();
  TempDir dir;
  EXPECT_EQ(epub::WriteEpub(p, dir / "again.epub").images, 2u);
  EXPECT_EQ(testsupport::ReadFile(dir / "again.epub"), testsupport::ReadFile(converted.epubPath));
  // Written twice from one publication, the images taken for the first
  // are read again for the second.
  EXPECT_EQ(epub::WriteEpub(p, dir / "third.epub").pages, 2u);
  EXPECT_EQ(testsupport::ReadFile(dir / "third.epub"), testsupport::ReadFile(converted.epubPath));
  EXPECT_EQ(epub::ImageByHref(p, "../images/x_y.gif")->bytes, kGif);
}

}  // namespace
}  // namespace quarvel
