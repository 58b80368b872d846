// SPDX-License-Identifier: MIT
// A page cut into several content documents: where it asks for a new page,
// and where it is long. The parts together hold the whole page, each id
// once and where the plan says, and whatever links to a place of the page
// (other pages, the contents, the reading window) leads to the part that
// holds it.

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <map>
#include <set>

#include "base/Text.h"
#include "book/Encoding.h"
#include "book/Page.h"
#include "book/Styles.h"
#include "book/Xhtml.h"
#include "epub/Convert.h"
#include "epub/Publication.h"
#include "tests/support/EpubTestUtil.h"

namespace quarvel {
namespace {

using testsupport::AllBetween;
using testsupport::ConvertedBook;
using testsupport::RbWriter;

std::string Page(const std::string& body, const std::string& title = "T") {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// The content documents of `page` in the EPUB's reading order.
std::vector<std::string> PartsOf(const ConvertedBook& book, const std::string& page) {
  std::vector<std::string> files;
  for (const std::string& item : AllBetween(book.Opf(), "<itemref idref=\"p-", "\"")) {
    if (item == page || item.rfind(page + ".part", 0) == 0) files.push_back("EPUB/text/" + item + ".xhtml");
  }
  return files;
}

// --- Page breaks ---------------------------------------------------------------------------

struct BreakCase {
  const char* name;
  std::string html;
  std::vector<std::string> bodies;  // of the page's content documents, in order
};

TEST(PageBreaks, ANewPageBeginsAContentDocument) {
  const BreakCase cases[] = {
      {"between paragraphs", "<p>a</p><hr new-page><p>b</p>", {"<p>a</p>", "<p>b</p>"}},
      {"inside divisions and formatting, closed before the cut and opened again after it",
       "<center><font size=5><p>a</p><hr new-page><p>b</p></font></center>",
       {"<div class=\"center\"><div class=\"fs5\"><p>a</p></div></div>",
        "<div class=\"center cont\"><div class=\"fs5 cont\"><p>b</p></div></div>"}},
      {"inside bold text that holds the rule",
       "<b>bold <hr new-page> three</b>",
       {"<div class=\"b\">bold </div>", "<div class=\"b cont\"> three</div>"}},
      {"an element's id stays before the cut, the rule's own comes after it",
       "<div id=d><p>a</p><hr new-page id=r><p>b</p></div>",
       {"<div id=\"d\"><p>a</p></div>", "<div class=\"cont\"><span id=\"r\"/><p>b</p></div>"}},
      {"a new page with nothing before or after it would be a blank page: none is made",
       "<hr new-page><p>a</p><hr new-page><hr new-page><p>b</p><hr new-page>",
       {"<p>a</p>", "<p>b</p>"}},
      {"in a list the page is not cut; the rule stays a page break",
       "<ul><li>a<hr new-page>b</ul>",
       {"<ul><li>a<hr class=\"pagebreak\"/>b</li></ul>"}},
      {"loose text on either side", "a<hr new-page>b<p>c</p>", {"<div>a</div>", "<div class=\"cont\">b</div><p>c</p>"}},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvertedBook book(RbWriter().Compressed("page.html", Page(c.html)));
    const std::vector<std::string> files = PartsOf(book, "page");
    std::vector<std::string> bodies;
    for (const std::string& file : files) bodies.push_back(book.epub->Body(file));
    EXPECT_EQ(bodies, c.bodies);
    // Each part is a whole document of its own.
    for (const std::string& file : files)
      EXPECT_NE(book.epub->Data(file).find("<title>T</title>"), std::string::npos) << file;
  }
}

// Breaks beyond the parts a page may have stay page breaks within the last.
TEST(PageBreaks, APageHasAtMostSoManyParts) {
  std::string html;
  for (size_t i = 0; i < book::kMaxPageParts + 5; ++i) html += "<p>" + std::to_string(i) + "</p><hr new-page>";
  const ConvertedBook book(RbWriter().Compressed("page.html", Page(html + "<p>end</p>")));
  const std::vector<std::string> files = PartsOf(book, "page");
  ASSERT_EQ(files.size(), book::kMaxPageParts);
  EXPECT_EQ(book.epub->Body(files[1]), "<p>1</p>");
  const std::string last = book.epub->Body(files.back());
  EXPECT_EQ(AllBetween(last, "<hr class=\"", "\"").size(), 6u) << last;
  EXPECT_NE(last.find("<p>end</p>"), std::string::npos);
}

// --- Long pages ----------------------------------------------------------------------------

constexpr char kSentence[] = "The fox saw the grapes &amp; said they were sour. ";

std::string Repeat(const std::string& s, size_t times) {
  std::string out;
  out.reserve(s.size() * times);
  for (size_t i = 0; i < times; ++i) out += s;
  return out;
}

// `n` chapters of about `kb` kilobytes, each an anchor c1, c2 ... and a
// heading before its paragraphs.
std::string Chapters(int n, size_t kb) {
  std::string html;
  for (int c = 1; c <= n; ++c) {
    const std::string k = std::to_string(c);
    html += "<a name=c" + k + "></a><h2>Chapter " + k + "</h2>";
    html += Repeat("<p>" + Repeat(kSentence, 6) + "</p>\n", kb * 1024 / 310);
  }
  return html;
}

struct Parts {
  std::string whole;               // the page as one document
  std::vector<std::string> parts;  // the page cut into parts
  book::PageFacts facts;
};

Parts Render(const std::string& html) {
  const book::Page page(html);
  book::XhtmlSettings settings;
  settings.title = "T";
  settings.language = "en";
  settings.stylesheet = "style.css";
  settings.link = [](const std::string& href) { return std::optional<std::string>(href); };
  settings.image = [](xmlNodePtr) { return std::optional<std::string>("pic.png"); };
  book::StyleSheet whole, cut;
  return {book::ToXhtml(page, settings, whole), book::ToXhtmlParts(page, settings, cut), page.Facts()};
}

struct Document {
  std::string text;              // of the body
  std::vector<std::string> ids;  // in document order
};

// Parses `xhtml` as XML; fails the test when it is not well-formed.
Document Read(const std::string& xhtml) {
  Document d;
  xmlDocPtr doc = xmlReadMemory(xhtml.data(), static_cast<int>(xhtml.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  EXPECT_TRUE(doc) << xhtml.substr(0, 200);
  if (!doc) return d;
  xmlNodePtr body = xmlDocGetRootElement(doc)->last;
  EXPECT_EQ(book::NameOf(body), "body");
  d.text = book::TextOf(body);
  book::ForEachElement(body, [&](xmlNodePtr n) {
    if (auto id = book::Attribute(n, "id")) d.ids.push_back(*id);
  });
  xmlFreeDoc(doc);
  return d;
}

struct LongCase {
  const char* name;
  std::string html;
  size_t minParts, maxParts;
  const char* partStart;  // what every part but the first begins with, or ""
};

TEST(LongPages, CutIntoPartsThatHoldTheWholePage) {
  std::string deep;
  for (int i = 0; i < 140; ++i) deep += "<div>";
  deep += Repeat("<p>" + Repeat(kSentence, 20) + "</p>", 800);
  const LongCase cases[] = {
      {"a short page is one document", Chapters(3, 20), 1, 1, ""},
      {"chapters: cut at headings, which take the places of the anchors before them", Chapters(12, 40), 2, 6,
       "<h2 id=\"c"},
      {"paragraphs without headings: cut between them", Repeat("<p>" + Repeat(kSentence, 6) + "</p>", 3000), 3, 6,
       "<p>"},
      // A block laid out as one is cut into pieces of a quarter part.
      {"one paragraph: cut within its text, after a sentence", "<p><i>" + Repeat(kSentence, 20000) + "</i></p>", 14, 20,
       "<p class=\"cont\"><i><span>The fox"},
      {"a paragraph of formatted words: cut between words",
       "<p>" + Repeat("word <b>bold</b> <i>it</i>al ", 40000) + "</p>", 14, 22, "<p class=\"cont\">"},
      {"one paragraph of a page shorter than a part", "<p>" + Repeat(kSentence, 4000) + "</p>", 3, 4,
       "<p class=\"cont\"><span>The fox"},
      {"preformatted text: cut after a line", "<pre>" + Repeat(std::string(kSentence) + "\n", 20000) + "</pre>", 14, 20,
       "<pre class=\"cont\"><span>The fox"},
      {"lines: cut after a line break",
       "<div>" + Repeat("<font size=5>" + std::string(kSentence) + "</font><br>", 20000) + "</div>", 4, 8,
       "<div class=\"cont\"><span class=\"fs5\">The fox"},
      {"a table: cut between its rows",
       "<table border=1><caption>c</caption><thead><tr><th>h</th></tr></thead>" +
           Repeat("<tr><td>" + Repeat(kSentence, 4) + "</td></tr>", 5000) + "</table>",
       14, 20, "<table class=\"border cont\">"},
      {"a table whose foot moves is never cut",
       "<table><tfoot><tr><td>f</td></tr></tfoot>" + Repeat("<tr><td>" + Repeat(kSentence, 4) + "</td></tr>", 5000) +
           "</table>",
       1, 1, ""},
      // What the output moves before the table, an id with it, would leave
      // the part the plan gives it.
      {"a table whose foot holds more than rows is never cut",
       "<table><caption>c</caption>" + Repeat("<tr><td>" + Repeat(kSentence, 4) + "</td></tr>", 5000) +
           "<tfoot>astray <b id=x>x</b><tr><td>f</td></tr></tfoot></table>",
       1, 1, ""},
      {"a table whose bodies have ids is never cut",
       "<table><tbody id=b1>" + Repeat("<tr><td>" + Repeat(kSentence, 4) + "</td></tr>", 2500) +
           "</tbody><tbody id=b2>" + Repeat("<tr><td>" + Repeat(kSentence, 4) + "</td></tr>", 2500) +
           "</tbody></table>",
       1, 1, ""},
      {"a table whose foot without rows has an id is never cut",
       "<table>" + Repeat("<tr><td>" + Repeat(kSentence, 4) + "</td></tr>", 5000) + "<tfoot id=f></tfoot></table>", 1,
       1, ""},
      {"a list is never cut", "<ol>" + Repeat("<li>" + Repeat(kSentence, 4) + "</li>", 5000) + "</ol>", 1, 1, ""},
      {"nesting deeper than is kept is not cut there", deep, 1, 1, ""},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Parts p = Render(Page(c.html));
    EXPECT_GE(p.parts.size(), c.minParts);
    EXPECT_LE(p.parts.size(), c.maxParts);
    EXPECT_EQ(p.parts.size(), p.facts.Parts());
    const Document whole = Read(p.whole);
    std::string text;
    std::vector<std::string> ids;
    for (size_t i = 0; i < p.parts.size(); ++i) {
      SCOPED_TRACE("part " + std::to_string(i));
      // About kPartBytes or less, but for what cannot be cut.
      if (c.maxParts > 1) {
        EXPECT_LE(p.parts[i].size(), 300u << 10);
      }
      const Document part = Read(p.parts[i]);
      if (i > 0 && *c.partStart) {
        const std::string body = Trim(p.parts[i].substr(p.parts[i].find("<body>") + 6, 200));
        EXPECT_EQ(body.rfind(c.partStart, 0), 0u) << body;
      }
      text += (text.empty() || part.text.empty() ? "" : " ") + part.text;
      for (const std::string& id : part.ids) {
        EXPECT_EQ(p.facts.PartOf(id), i) << id;
        ids.push_back(id);
      }
    }
    // Nothing is lost or written twice, and the words stay in their order.
    EXPECT_EQ(text, whole.text);
    EXPECT_EQ(ids, whole.ids);
  }
}

// A reading system finds a place within a text from its start: no text of
// a content document is longer than a few kilobytes; a long one is spans,
// ended after a blank where there is one, never within a character.
TEST(LongPages, LongTextsAreWrittenAsShortSpans) {
  const std::string words = Repeat("word ", 2000), han = Repeat("\xE6\x97\xA5", 3000);
  const struct {
    std::string html, text;
  } cases[] = {
      {words, Trim(words)},
      {han, han},
      {"<b>" + words + "</b>" + words, Trim(words + words)},
  };
  for (const auto& c : cases) {
    const Parts p = Render(Page("<p>" + c.html + "</p>"));
    EXPECT_EQ(Read(p.whole).text, c.text);
    xmlDocPtr doc = xmlReadMemory(p.whole.data(), static_cast<int>(p.whole.size()), nullptr, "UTF-8", XML_PARSE_HUGE);
    ASSERT_TRUE(doc);
    size_t longest = 0, spans = 0;
    book::ForEachElement(xmlDocGetRootElement(doc), [&](xmlNodePtr n) {
      for (xmlNodePtr t = n->children; t; t = t->next)
        if (t->type == XML_TEXT_NODE) longest = std::max(longest, static_cast<size_t>(xmlStrlen(t->content)));
      spans += book::NameOf(n) == "span";
    });
    xmlFreeDoc(doc);
    EXPECT_LE(longest, 2048u + 512u);
    EXPECT_GE(spans, 4u);
    if (c.html == words) {
      EXPECT_EQ(p.whole.find("word</span>"), std::string::npos);  // never within a word
    }
  }
}

// Hostile shapes: very many breaks make no more parts than a page may have,
// and one text of megabytes is cut many times, the last part whole words.
TEST(LongPages, ManyBreaksAndHugeTextsStayWithinTheParts) {
  const Parts breaks = Render(Page(Repeat("<div><p>x</p><hr new-page></div>", 100000)));
  EXPECT_EQ(breaks.parts.size(), book::kMaxPageParts);
  const Parts text = Render(Page("<p>" + Repeat("word ", 1600000) + "</p>"));
  EXPECT_GE(text.parts.size(), 25u);
  EXPECT_EQ(Read(text.parts.back()).text.substr(0, 4), "word");
}

// --- The publication ---------------------------------------------------------------------

RbWriter LongBook() {
  RbWriter w;
  w.Compressed("menu.html",
               Page("<h1>Menu</h1><a href=\"chapters.html#c1\">One</a> <a href=\"chapters.html#c9\">Nine</a>"
                    " <a href=\"chapters.html\">All</a>",
                    "Menu"))
      .Compressed("chapters.html", Page(Chapters(12, 40) + "<p id=end>The end.</p>", "Chapters"))
      .Compressed("last.html", Page("<a href=\"chapters.html#end\">back to the end</a>", "Last"))
      .Info("BODY=menu.html\nMENUMARK=1\n");
  return w;
}

TEST(LongPages, LinksContentsAndSpineLeadToTheirParts) {
  const ConvertedBook book(LongBook());
  const epub::Publication p = epub::PlanPublication(book.bookPath);
  const std::vector<std::string> files = p.PageFiles(1);
  ASSERT_GE(files.size(), 2u);
  EXPECT_EQ(files[0], "chapters.xhtml");
  EXPECT_EQ(files[1], "chapters.part2.xhtml");
  EXPECT_EQ(p.PageFiles(0), std::vector<std::string>{"menu.xhtml"});

  // Every part is in the spine, in order, after the page's first.
  std::vector<std::string> spine;
  for (const std::string& f : files) spine.push_back("EPUB/text/" + f);
  EXPECT_EQ(PartsOf(book, "chapters"), spine);

  // Each id is found in the part a link, the contents and the window are led to.
  std::map<std::string, std::string> partOfId;
  for (const std::string& f : files)
    for (const std::string& id : AllBetween(book.epub->Data("EPUB/text/" + f), " id=\"", "\"")) partOfId[id] = f;
  const std::vector<std::string> links = AllBetween(book.epub->Data("EPUB/text/menu.xhtml"), "href=\"", "\"");
  EXPECT_EQ(links, (std::vector<std::string>{"../style.css", "chapters.xhtml#c1", partOfId.at("c9") + "#c9",
                                             "chapters.xhtml"}));
  EXPECT_NE(partOfId.at("c9"), "chapters.xhtml");
  EXPECT_EQ(AllBetween(book.epub->Data("EPUB/text/last.xhtml"), "href=\"", "\"").back(), files.back() + "#end");
  for (const epub::NavEntry& entry : p.Contents()) {
    SCOPED_TRACE(entry.href);
    const size_t hash = entry.href.find('#');
    if (hash == std::string::npos) continue;
    const std::string id = entry.href.substr(hash + 1);
    EXPECT_EQ(entry.href, "text/" + partOfId.at(id) + "#" + id);
    const std::optional<epub::PagePlace> place = p.Locate(entry.href);
    ASSERT_TRUE(place);
    EXPECT_EQ(place->spineIndex, 1u);
    EXPECT_EQ(files.at(place->part), partOfId.at(id));
    EXPECT_EQ(place->fragment, id);
  }

  // A page rendered on demand is the parts the EPUB holds.
  const epub::RenderedPage rendered = epub::RenderPage(p, 1);
  ASSERT_EQ(rendered.documents.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(rendered.documents[i].file, files[i]);
    EXPECT_EQ(rendered.documents[i].xhtml, book.epub->Data("EPUB/text/" + files[i]));
  }
}

TEST(LongPages, LocateReadsPartNamesStrictly) {
  const ConvertedBook book(LongBook());
  const epub::Publication p = epub::PlanPublication(book.bookPath);
  struct LocateCase {
    const char* href;
    int spineIndex;  // -1: none
    size_t part;
    const char* fragment;
  };
  const LocateCase cases[] = {
      {"text/menu.xhtml", 0, 0, ""},
      {"menu.xhtml#x", 0, 0, "x"},
      {"text/chapters.part3.xhtml#c5", 1, 2, "c5"},
      {"text/chapters.part1.xhtml", -1, 0, ""},
      {"text/chapters.part02.xhtml", -1, 0, ""},
      {"text/chapters.part.xhtml", -1, 0, ""},
      {"text/missing.part2.xhtml", -1, 0, ""},
      {"text/style.css", -1, 0, ""},
      {"", -1, 0, ""},
  };
  for (const LocateCase& c : cases) {
    SCOPED_TRACE(c.href);
    const std::optional<epub::PagePlace> place = p.Locate(c.href);
    ASSERT_EQ(place.has_value(), c.spineIndex >= 0);
    if (!place) continue;
    EXPECT_EQ(place->spineIndex, static_cast<size_t>(c.spineIndex));
    EXPECT_EQ(place->part, c.part);
    EXPECT_EQ(place->fragment, c.fragment);
  }
}

}  // namespace
}  // namespace quarvel
