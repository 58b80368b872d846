// SPDX-License-Identifier: MIT
// The writer's library: text in the devices' code pages, links resolved,
// markup mapped to the devices' tags, pages parted and indexed, the book
// file laid out as the reader and the devices read it.

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>

#include "base/Exceptions.h"
#include "book/Uri.h"
#include "rbwriter/BookWriter.h"
#include "rbwriter/PageLayout.h"
#include "reader/InfoRecord.h"
#include "readers/Sources.h"
#include "testing/Pictures.h"
#include "testing/TempDir.h"
#include "tests/rbwriter/WrittenBookCheck.h"

namespace quarvel::rbwriter {
namespace {

using testsupport::TempDir;
using Source = std::shared_ptr<book::Book>;

// Each case encodes one string and checks both the bytes written and the number of characters
// changed. A character the page holds passes through at no cost, one it lacks is spelt in Latin
// letters, and one with no such form becomes a question mark.
TEST(RbWriterText, CodePagesAndLatinForms) {
  struct Case {
    CodePage page;
    // Where a hex escape is followed by a letter that is also a hex digit, the literal is broken
    // in two, because the escape would otherwise take that letter in as part of its number.
    std::string utf8, written;
    // Counted in characters of the source, not in bytes written: in the Latin1 case two curly
    // quotes and one euro sign give 3, though the euro alone is written as three letters.
    int changed;
  } cases[] = {
      {CodePage::Windows1252, "caf\xC3\xA9", "caf\xE9", 0},
      {CodePage::Windows1252, "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x94", "\x93q\x94 \x97", 0},  // quotes, dash
      {CodePage::Windows1252,
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA",
       "L\xF3"
       "dz",
       2},                                                                              // Lodz
      {CodePage::Windows1252, "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1", "Omega", 5},  // Greek
      {CodePage::Windows1252, "\xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C", "Zhizn", 5},  // Cyrillic
      {CodePage::Windows1251, "\xD0\x96\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C", "\xC6\xE8\xE7\xED\xFC", 0},
      {CodePage::Windows1251, "caf\xC3\xA9", "cafe", 1},
      {CodePage::Latin1, "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x82\xAC", "\"q\" EUR", 3},
      {CodePage::Windows1252, "\xE4\xB8\xAD", "?", 1},  // no Latin form
      {CodePage::Windows1252,
       "a\x01"
       "b\xC2\x85",
       "ab...", 1},  // controls dropped, NEL spelt
      {CodePage::Windows1252,
       "x\xEF\xB8\x8F"
       "y",
       "xy", 1},  // a variation selector vanishes
  };
  for (const Case& c : cases) {
    // A new encoder for each case, so that the count read below belongs to this string alone.
    TextEncoder encoder(c.page);
    EXPECT_EQ(encoder.FromUtf8(c.utf8), c.written) << c.utf8;
    EXPECT_EQ(encoder.Changed(), c.changed) << c.utf8;
  }
  EXPECT_EQ(CodePageNamed("CP1251"), CodePage::Windows1251);
  // A name that is no supported page gives an empty result, not some default page, so a caller has
  // to test it before use.
  EXPECT_FALSE(CodePageNamed("utf-8"));
}

// A link is resolved against the folder of the file it stands in. From OEBPS/text/a.xhtml,
// "../img/p%20q.png" drops the file name, climbs to OEBPS and has its %20 decoded, giving
// "OEBPS/img/p q.png". A query is dropped, and a bare fragment keeps the path of its own file.
TEST(RbWriterLinks, ResolvedWithinTheSource) {
  struct Case {
    std::string base, href, path, fragment;
    // True for other schemes, and also for absolute paths and for paths that climb above the top
    // of the source, so none of these is ever looked up as a file of the book.
    bool external;
  } cases[] = {
      {"OEBPS/text/a.xhtml", "b.xhtml#x", "OEBPS/text/b.xhtml", "x", false},
      {"OEBPS/text/a.xhtml", "../img/p%20q.png", "OEBPS/img/p q.png", "", false},
      {"OEBPS/text/a.xhtml", "#note", "OEBPS/text/a.xhtml", "note", false},
      {"a.html", "./b.html?x=1#y", "b.html", "y", false},
      {"a.html", "../../etc/passwd", "", "", true},
      {"a.html", "/etc/passwd", "", "", true},
      {"a.html", "http://example.org/a.html", "", "", true},
      {"a.html", "mailto:x@example.org", "", "", true},
  };
  for (const Case& c : cases) {
    const book::ResolvedLink link = book::ResolveLink(c.base, c.href);
    EXPECT_EQ(link.external, c.external) << c.href;
    // For an external link only the flag is checked; nothing is asked of its path or fragment.
    if (c.external) continue;
    EXPECT_EQ(link.path, c.path) << c.href;
    EXPECT_EQ(link.fragment, c.fragment) << c.href;
  }
}

// An HTML source whose other files are `files` (path -> bytes).
Source HtmlSource(const std::string& body, const std::string& head = {},
                  std::map<std::string, std::string> files = {}) {
  // The source is always called a.html, which is why the pages and links expected in these tests
  // begin with "a". The map is captured by value because the parameter is gone once this function
  // returns, while the book handed back may still hold the callback.
  return readers::ReadHtml("<html><head><title>T</title>" + head + "</head><body>" + body + "</body></html>", "a.html",
                           {}, [files](const std::string& path, int64_t) -> std::optional<std::string> {
                             const auto it = files.find(path);
                             // An empty optional is how the callback says there is no such file;
                             // an empty string would be a file without bytes.
                             if (it == files.end()) return std::nullopt;
                             return it->second;
                           });
}

// The first page's body as written: between <BODY> and </BODY>.
std::string FirstBody(const Source& source, WriteOptions options = {}) {
  // The encoder has to be made for the same code page as the options, since LayOutPages takes the
  // two separately.
  TextEncoder encoder(options.codePage);
  const LaidOutBook laid = LayOutPages(*source, options, encoder);
  // There is a first page to take, as LayOutPages throws when a source has nothing to show.
  const std::string& html = laid.pages.front().html;
  // The 7 is the length of "<BODY>" and its newline, so the text returned starts at the first
  // block.
  const size_t begin = html.find("<BODY>\n") + 7;
  return html.substr(begin, html.find("</BODY>") - begin);
}

// The whole body is compared, not a part of it, so a stray newline, an empty paragraph or a tag
// left open fails the case too. List numbers are written out as text: with type "a" and start 26
// the items are z and aa, and an item with value 9 in lower-roman gives ix, from which the next
// counts on to x. A table row becomes one paragraph with its cells joined by " | ".
TEST(RbWriterMarkup, MappedToTheDevicesTags) {
  struct Case {
    // The head carries the style sheet for the cases where a class, and not the element itself,
    // decides alignment, weight, list numbering or visibility.
    std::string body, head, written;
  } cases[] = {
      {"<p>a &amp; b &lt; c</p>", "", "<P>a &amp; b &lt; c</P>\n"},
      {"<p style=\"text-align: center\">x</p>", "", "<P ALIGN=\"center\">x</P>\n"},
      {"<div class=\"c\"><p>x</p></div>", "<style>.c { text-align: right }</style>", "<P ALIGN=\"right\">x</P>\n"},
      {"<p><span class=\"b\">x</span> <span style=\"font-style:italic\">y</span></p>",
       "<style>/* bold */ p.b, span.b { font-weight: bold }</style>", "<P><B>x</B> <I>y</I></P>\n"},
      {"<p><b>a</b> <b>b</b></p>", "", "<P><B>a</B> <B>b</B></P>\n"},
      {"<div><div><div>deep</div></div></div>", "", "<P>deep</P>\n"},
      {"<p>a<br/>b</p>", "", "<P>a<BR>\nb</P>\n"},
      {"<h2 id=\"s\">Title</h2>", "", "<H2><A NAME=\"s\"></A>Title</H2>\n"},
      {"<ol><li>one</li><li>two</li></ol>", "", "<OL><LI>1. one</LI>\n<LI>2. two</LI>\n</OL>\n"},
      {"<dl><dt>t</dt><dd>d</dd></dl>", "", "<DL><DT>t</DT>\n<DD>d</DD>\n</DL>\n"},
      {"<blockquote><p>q</p></blockquote>", "", "<BLOCKQUOTE><P>q</P>\n</BLOCKQUOTE>\n"},
      {"<pre>a\n  b</pre>", "", "<PRE>a\n  b</PRE>\n"},
      {"<table><tr><th>k</th><td>v</td></tr><tr><td>1</td><td>2</td></tr></table>", "",
       "<P><B>k</B> | v</P>\n<P>1 | 2</P>\n"},
      {"<script>evil()</script><style>p{}</style><form>in<input></form><p>ok</p>", "", "<P>ok</P>\n"},
      {"<p><a href=\"http://example.org\">out</a></p>", "", "<P>out</P>\n"},
      {"<p><a href=\"#t\">to</a> <span id=\"t\">here</span></p>", "",
       "<P><A HREF=\"a.html#t\">to</A> <A NAME=\"t\"></A>here</P>\n"},
      {"loose <i>text</i>", "", "<P>loose <I>text</I></P>\n"},
      {"<p>one <p>two", "", "<P>one</P>\n<P>two</P>\n"},
      {"<p><sup>1</sup><tt>x</tt><code>y</code><u>z</u><small>s</small></p>", "",
       "<P><SUP>1</SUP><TT>x</TT><CODE>y</CODE><U>z</U><SMALL>s</SMALL></P>\n"},
      {"<p>x</p><hr/><p>y</p>", "", "<P>x</P>\n<HR>\n<P>y</P>\n"},
      // A block of the source that is none of the devices' parts the loose
      // text around it, and a quote after it still ends where it ends.
      {"<div>a</div><div>b</div>", "", "<P>a</P>\n<P>b</P>\n"},
      {"<figure>f<figcaption>cap</figcaption></figure>after", "", "<P>f</P>\n<P>cap</P>\n<P>after</P>\n"},
      {"<div>loose</div><blockquote><p>q</p></blockquote><h2>After</h2>", "",
       "<P>loose</P>\n<BLOCKQUOTE><P>q</P>\n</BLOCKQUOTE>\n<H2>After</H2>\n"},
      {"<p>a<br/>\n  b</p>", "", "<P>a<BR>\nb</P>\n"},
      // Lists numbered as they say; the devices number none.
      {"<ol type=\"I\"><li>a</li><li>b</li><li>c</li><li>d</li></ol>", "",
       "<OL><LI>I. a</LI>\n<LI>II. b</LI>\n<LI>III. c</LI>\n<LI>IV. d</LI>\n</OL>\n"},
      {"<ol type=\"a\" start=\"26\"><li>z</li><li>aa</li></ol>", "", "<OL><LI>z. z</LI>\n<LI>aa. aa</LI>\n</OL>\n"},
      {"<ol style=\"list-style-type: lower-roman\"><li value=\"9\">n</li><li>t</li></ol><ul><li>u</li></ul>", "",
       "<OL><LI>ix. n</LI>\n<LI>x. t</LI>\n</OL>\n<UL><LI>u</LI>\n</UL>\n"},
      {"<ol class=\"n\"><li>plain</li></ol>", "<style>.n { list-style: none }</style>", "<OL><LI>plain</LI>\n</OL>\n"},
      // What is hidden stays hidden, but for a rule of some screens only.
      {"<p>a <span style=\"display: none\">b</span><span hidden>c</span> <span class=\"h\">d</span><span "
       "class=\"p\">e</span></p>",
       "<style>.h { display:none } @media print { .p { display: none } }</style>", "<P>a e</P>\n"},
      // A formula once, without the annotation that repeats it.
      {"<p><math><semantics><mrow><mi>E</mi><mo>=</mo><mi>m</mi><msup><mi>c</mi><mn>2</mn></msup></mrow>"
       "<annotation encoding=\"application/x-tex\">E=mc^2</annotation></semantics></math>, "
       "<math><mfrac><mn>1</mn><mn>2</mn></mfrac></math></p>",
       "", "<P>E=mc<SUP>2</SUP>, 1/2</P>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstBody(HtmlSource(c.body, c.head)), c.written) << c.body;
}

TEST(RbWriterMarkup, PicturesConvertedOnceMissingOnesLeftOut) {
  // a.png shown twice, gone.png missing, bad.png a picture the converter
  // refuses, text.png no picture at all.
  std::vector<std::string> warnings;
  readers::SourceOptions sourceOptions;
  // This callback gets what is said while the source is read, and as it holds the vector by
  // reference, the vector is declared before the options and the source.
  sourceOptions.onWarning = [&](const std::string& w) { warnings.push_back(w); };
  const std::map<std::string, std::string> files = {
      {"a.png", testsupport::kPng}, {"bad.png", testsupport::kGif}, {"text.png", "just text"}};
  // The reader is called directly because HtmlSource passes default source options and so has no
  // way to collect the warnings.
  const Source source = readers::ReadHtml(
      "<p><img src=\"a.png\" alt=\"A\"> <img src=\"a.png\"> <img src=\"gone.png\" alt=\"G\"> "
      "<img src=\"bad.png\" alt=\"B\"> <img src=\"text.png\" alt=\"T\"></p>",
      "a.html", sourceOptions, [files](const std::string& path, int64_t) -> std::optional<std::string> {
        const auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
      });
  int conversions = 0;
  WriteOptions options;
  // The converter returns the bytes to store, or nothing after putting its reason in the last
  // argument.
  options.pictures = [&](std::string_view bytes, bool, std::string& why) -> std::optional<std::string> {
    ++conversions;
    // The refusal goes by the bytes, since bad.png holds a GIF under a name that says otherwise.
    if (bytes == testsupport::kGif) {
      why = "it does not decode";
      return std::nullopt;
    }
    // Any bytes will do here, as the test looks at the count of conversions and at the markup, not
    // at the picture.
    return std::string("PNG");
  };
  TextEncoder encoder(options.codePage);
  const LaidOutBook laid = LayOutPages(*source, options, encoder);
  // One call for a.png, though it is shown twice, and one for bad.png. The absent file has no
  // bytes to convert, and the plain text is turned away before the converter is asked.
  EXPECT_EQ(conversions, 2);
  ASSERT_EQ(laid.pictures.size(), 1u);
  // The stored name has no extension; the page adds ".png" when it refers to the picture.
  EXPECT_EQ(laid.pictures[0].first, "a");
  // Each picture left out is replaced by its alternative text, hence "G B T". The second a.png has
  // no such text, so its tag is written without ALT.
  EXPECT_NE(laid.pages[0].html.find("<IMG SRC=\"a.png\" ALT=\"A\"> <IMG SRC=\"a.png\"> G B T</P>"), std::string::npos)
      << laid.pages[0].html;
  // Said by the book (missing, not a picture) and by the writer (refused).
  EXPECT_EQ(warnings.size(), 2u);
  EXPECT_EQ(laid.warnings.size(), 1u);
}

TEST(RbWriterPages, WholeBookPartedAtItsTopLevelHeadings) {
  // h1 occurs once, h2 three times: the book is parted at h2, and a link
  // to an anchor of a later part goes to that part's page.
  const Source source = HtmlSource(
      "<h1>Book</h1><p>intro <a href=\"#c3\">to three</a></p><h2>One</h2><p>1</p><h2>Two</h2><p>2</p>"
      "<h2 id=\"c3\">Three</h2><p>3</p>");
  TextEncoder encoder(CodePage::Windows1252);
  const LaidOutBook laid = LayOutPages(*source, {}, encoder);
  // An assertion that ends the test, because the checks below index the pages by number and would
  // read past the end if there were fewer.
  ASSERT_EQ(laid.pages.size(), 5u);  // intro, three parts, contents
  EXPECT_EQ(laid.pages[0].name, "a");
  // The first part keeps the plain name and later ones are numbered from 2, so the page at index 3
  // is a_4.
  EXPECT_EQ(laid.pages[3].name, "a_4");
  EXPECT_NE(laid.pages[0].html.find("<A HREF=\"a_4.html#c3\">to three</A>"), std::string::npos);
  EXPECT_EQ(laid.pages.back().name, laid.contentsName);
  // The contents are the headings, each where it stands.
  EXPECT_NE(laid.pages.back().html.find("<A HREF=\"a.html#h-1\">Book</A>"), std::string::npos);
  // A heading one level down is indented with two no-break spaces, each the single byte A0 in
  // windows-1252. A heading without an id gets a made one such as h-2, while "Three" keeps its own
  // c3.
  EXPECT_NE(laid.pages.back().html.find("<A HREF=\"a_2.html#h-2\">\xA0\xA0One</A>"), std::string::npos)
      << laid.pages.back().html;
  EXPECT_NE(laid.pages.back().html.find("<A HREF=\"a_4.html#c3\">\xA0\xA0Three</A>"), std::string::npos);
  // An anchor made for a heading is written only where something leads.
  EXPECT_NE(laid.pages[1].html.find("<H2><A NAME=\"h-2\"></A>One</H2>"), std::string::npos) << laid.pages[1].html;
}

TEST(RbWriterPages, TextChaptersAndHeadLines) {
  // The lines before the start marker describe the book and make no page of their own: the four
  // pages are two chapters, the licence and the contents.
  const Source source = readers::ReadText(
      "Title: Sea\nAuthor: A. Writer\n\n*** START OF THIS BOOK ***\n\nCHAPTER I.\n\nWave one\nline.\n\n"
      "CHAPTER II.\n\nWave two.\n*** END OF THIS BOOK ***\nlicence\n",
      "sea.txt");
  EXPECT_EQ(source->Description().title, "Sea");
  EXPECT_EQ(source->Description().creators.at(0).name, "A. Writer");
  TextEncoder encoder(CodePage::Windows1252);
  const LaidOutBook laid = LayOutPages(*source, {}, encoder);
  // The licence after the end is the last part.
  ASSERT_EQ(laid.pages.size(), 4u);
  // Lines broken inside a paragraph of the text are joined with a blank, so "Wave one" and "line."
  // come out as one sentence.
  EXPECT_NE(laid.pages[0].html.find("CHAPTER I.</H2>\n<P>Wave one line.</P>"), std::string::npos);
  EXPECT_EQ(laid.pages[1].html.find("licence"), std::string::npos);
  // The end marker loses its asterisks and becomes the heading of the part that follows it.
  EXPECT_NE(laid.pages[2].html.find("END OF THIS BOOK</H2>\n<P>licence</P>"), std::string::npos) << laid.pages[2].html;

  // Without "Title:" and "Author:" lines, the first short paragraph gives the title and a
  // paragraph starting with "by" the author.
  const Source plain = readers::ReadText("Moby Dick\n\nby Herman Melville\n\nCall me Ishmael.\n", "m.txt");
  EXPECT_EQ(plain->Description().title, "Moby Dick");
  EXPECT_EQ(plain->Description().creators.at(0).name, "Herman Melville");
  // A text that opens with a chapter: its first short paragraph is text.
  const Source headed = readers::ReadText("CHAPTER 1\n\nText.\n\nCHAPTER 2\n\nMore.\n", "serial.txt");
  // With no title to be found in the text, the file name without its extension is used.
  EXPECT_EQ(headed->Description().title, "serial");
}

TEST(RbWriterPages, LongPagesPartedAtBlocks) {
  std::string body;
  // Each paragraph is 1007 bytes, 1000 letters and 7 of tags, and the body is filled past twice
  // the page limit so that it has to be cut more than once.
  const std::string paragraph = "<p>" + std::string(1000, 'x') + "</p>";
  while (body.size() < kMaxPageText * 2 + 1000) body += paragraph;
  TextEncoder encoder(CodePage::Windows1252);
  const LaidOutBook laid = LayOutPages(*HtmlSource(body), {}, encoder);
  ASSERT_GE(laid.pages.size(), 3u);
  size_t letters = 0;
  // Counting starts at the body, so that a letter x in a page's head is not taken for text.
  for (const LaidOutPage& page : laid.pages)
    letters += static_cast<size_t>(
        std::count(page.html.begin() + static_cast<std::ptrdiff_t>(page.html.find("<BODY>")), page.html.end(), 'x'));
  // The division gives back the number of paragraphs, so the sum shows that no text was lost or
  // written twice where the pages were cut.
  EXPECT_EQ(letters, body.size() / paragraph.size() * 1000);
  // The last two pages are left out. Adding 2 to the index, instead of taking 2 from the unsigned
  // size, keeps the bound from wrapping round on a short list.
  for (size_t i = 0; i + 2 < laid.pages.size(); ++i) {
    // A page is cut between blocks and never inside one, so it may run over the limit by one
    // paragraph; the 64 bytes leave room for markup.
    EXPECT_LE(laid.pages[i].html.size(), kMaxPageText + paragraph.size() + 64);
    // The closing lines are 5, 8 and 8 bytes long, 21 in all. Finding them exactly that far from
    // the end shows that the last paragraph was closed and nothing follows.
    EXPECT_EQ(laid.pages[i].html.rfind("</P>\n</BODY>\n</HTML>\n"), laid.pages[i].html.size() - 21);
  }
}

TEST(RbWriterPages, NothingToShowIsRefused) {
  TextEncoder encoder(CodePage::Windows1252);
  try {
    // Neither the script's content nor the blanks after it count as something to show.
    LayOutPages(*HtmlSource("<script>x()</script>  "), {}, encoder);
    FAIL();
  } catch (const EQuarvelError& e) {
    EXPECT_EQ(e.Cause(), ErrorCause::NothingToRead);
    EXPECT_EQ(e.Subject(), ErrorSubject::Source);
  }
}

TEST(RbWriterFile, LaidOutAsTheDevicesReadIt) {
  // The page is 9038 bytes long, enough to be stored as several compressed pages and not just one.
  const std::string page = "<HTML>\n<BODY>\n<P>" + std::string(9000, 'a') + "</P>\n</BODY>\n</HTML>\n";
  const std::string file = BuildBookFile(
      {{"b.info", "TITLE=x\n", rb::kTypeInfo}, {"p.html", page, rb::kTypeCompressed}, {"i.png", "PNG", 0}},
      {2024, 2, 29});
  // The length is given because the literal holds a zero byte, at which a string made from the
  // bare literal would end.
  EXPECT_EQ(file.substr(0, 10), std::string("\xB0\x0C\xB0\x0C\x02\x00NUVO", 10));
  // The date, low byte first: E8 07 is 0x07E8, the year 2024, then month 2 and day 0x1D, which is
  // 29.
  EXPECT_EQ(file.substr(0x0E, 4), std::string("\xE8\x07\x02\x1D", 4));
  // The offset of the index, 0x128, low byte first. It is where the zeros checked below end, as
  // 0x20 + 0x108 = 0x128.
  EXPECT_EQ(file.substr(0x18, 4), std::string("\x28\x01\x00\x00", 4));
  // Each byte goes through unsigned char because a plain char may be signed, and a value above
  // 0x7F would then spoil the sum. Three bytes are enough for a file this small.
  const uint32_t size = static_cast<unsigned char>(file[0x1C]) | static_cast<unsigned char>(file[0x1D]) << 8 |
                        static_cast<unsigned char>(file[0x1E]) << 16;
  EXPECT_EQ(size, file.size());
  EXPECT_EQ(file.substr(file.size() - 20), std::string(20, '\x01'));
  EXPECT_EQ(file.substr(0x20, 0x108), std::string(0x108, '\0'));

  TempDir dir;
  testsupport::WriteFile(dir / "b.rb", file);
  const BookIndex book = OpenBook(dir / "b.rb");
  ASSERT_EQ(book.EntryCount(), 3);
  // Entries are numbered from 1. The index takes 4 bytes and then 44 for each entry, so with three
  // of them the first data begins at 296 + 4 + 132 = 432.
  EXPECT_EQ(book.Entry(1).offset, 0x128 + 4 + 3 * 44);
  // The entries' data follow one another without a gap, and the last one ends right where the 20
  // closing bytes begin.
  EXPECT_EQ(book.Entry(2).offset, book.Entry(1).offset + book.Entry(1).length);
  EXPECT_EQ(book.Entry(3).offset + book.Entry(3).length + 20, static_cast<int32_t>(file.size()));
  EXPECT_EQ(book.Info().title, "x");
  EXPECT_EQ(testsupport::EntryBytes(book, 2), page);
  // Three pages, each a zlib stream with a window of 2^13 and the best
  // level: the first byte 0x58, the level bits of the second 3.
  const size_t data = static_cast<size_t>(book.Entry(2).offset);
  EXPECT_EQ(file.substr(data, 4), std::string("\x03\x00\x00\x00", 4));
  // The data of a compressed entry open with 8 bytes and then 4 for each of its pages; the first
  // stream comes after these.
  const size_t firstPage = data + 8 + 3 * 4;
  // In a zlib header the low four bits, 8, name deflate, and the high four are the window's
  // exponent less 8, so 5 stands for 2^13.
  EXPECT_EQ(static_cast<unsigned char>(file[firstPage]), 0x58);
  EXPECT_EQ(static_cast<unsigned char>(file[firstPage + 1]) >> 6, 3);
}

TEST(RbWriterFile, SameSourceSameBytes) {
  WriteOptions options;
  options.generator = "Quarvel test";
  // Both books are written from sources read separately, so nothing that differs between two runs
  // over the same input may reach the bytes.
  const WrittenBook a = WriteBook(*HtmlSource("<h1>A</h1><p>one</p>"), options),
                    b = WriteBook(*HtmlSource("<h1>A</h1><p>one</p>"), options);
  EXPECT_EQ(a.bytes, b.bytes);
  options.fallbackDate = {2001, 1, 1};
  // The source states no date of its own, so the fallback is what the file carries and changing it
  // has to change the bytes.
  EXPECT_NE(WriteBook(*HtmlSource("<h1>A</h1><p>one</p>"), options).bytes, a.bytes);
}

TEST(RbWriterFile, InformationRecordAndIndexesReadBack) {
  // The inner list stands in the middle of an item, with "z" after it, so the word check at the
  // end also covers text that resumes after a nested list.
  const Source source = HtmlSource(
      "<h2 id=\"a\">A</h2><p>one <a href=\"#b\">two</a></p><h2 id=\"b\">B</h2>"
      "<p align=\"center\">three<br>four</p><ul><li>x<ul><li>y</li></ul>z</li></ul>",
      "<meta name=\"author\" content=\"\xC3\x89mile&#10;Newline\"><meta name=\"dc.identifier\" "
      "content=\"9780000000002\">");
  WriteOptions options;
  // The title set in the options wins over the source's own title, "T".
  options.title = "Override";
  options.generator = "Quarvel 9";
  const WrittenBook written = WriteBook(*source, options);
  TempDir dir;
  testsupport::WriteFile(dir / "b.rb", written.bytes);
  const BookIndex book = OpenBook(dir / "b.rb");
  EXPECT_EQ(book.Info().title, "Override");
  // The author is written in the book's code page, so the two UTF-8 bytes of the first letter
  // become C9. The newline turns into a blank because the record holds one KEY=value pair to a
  // line, and a raw one would cut the value short.
  EXPECT_EQ(book.Info().author, "\xC9mile Newline");
  EXPECT_EQ(book.Info().isbn, "9780000000002");
  EXPECT_EQ(book.Info().generator, "Quarvel 9");
  EXPECT_EQ(book.Info().body, "a.html");
  EXPECT_EQ(book.Info().menu, "contents.html");
  EXPECT_EQ(book.Info().lines.front(), "COMMENT=Info file for Override");
  // A book's own identifier that is no ISBN comes back; every key written is
  // one that meta and the readers know.
  testsupport::WriteFile(
      dir / "u.rb",
      WriteBook(*HtmlSource("<p>one</p>", "<meta name=\"dc.identifier\" content=\"urn:uuid:1-2\">"), options).bytes);
  const BookIndex identified = OpenBook(dir / "u.rb");
  EXPECT_EQ(identified.Info().identifier, "urn:uuid:1-2");
  for (const BookIndex* b : {&book, &identified})
    for (const std::string& l : b->Info().lines) EXPECT_NE(FindRecordKey(l.substr(0, l.find('='))), nullptr) << l;
  // Comparing with an empty list, instead of asking whether it is empty, makes a failure print the
  // problems found.
  EXPECT_EQ(testsupport::PageIndexProblems(dir / "b.rb"), std::vector<std::string>());
  EXPECT_EQ(testsupport::FirstMissingWord(testsupport::Words("A one two B three four x y z"),
                                          testsupport::BookWords(dir / "b.rb")),
            "");
}

// The extension picks the kind of source expected and the bytes have to bear it out. Opening with
// a zip signature is not enough for an EPUB, zero bytes rule out text and HTML, and a finished
// book file named .txt is refused as well.
TEST(RbWriterSource, NotWhatItsNameSays) {
  TempDir dir;
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"a.epub", "<html>not a zip</html>"},
      {"b.epub", std::string("PK\x03\x04", 4) + std::string(100, 'x')},
      {"c.txt", std::string("\x7F"
                            "ELF\0\0\0",
                            7)},
      {"d.html", std::string("<html>\0\0\0", 9)},
      {"e.txt", std::string("\xB0\x0C\xB0\x0C\x02\x00", 6)},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(dir / c.name, c.bytes);
    try {
      readers::ReadSource(dir / c.name);
      // Records the failure and goes on, where FAIL would leave the test and skip the remaining
      // cases.
      ADD_FAILURE() << c.name;
    } catch (const EQuarvelError& e) {
      EXPECT_EQ(e.Cause(), ErrorCause::NotASource) << c.name << ": " << e.Message();
      EXPECT_EQ(e.Subject(), ErrorSubject::Source) << c.name;
    }
  }
}

}  // namespace
}  // namespace quarvel::rbwriter
