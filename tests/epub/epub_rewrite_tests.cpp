// SPDX-License-Identifier: MIT
// How a page's HTML becomes XHTML: a table of snippets and what the body of
// their content document holds, converted through a whole book so that
// links and images resolve as they do for real.

#include <gtest/gtest.h>

#include "epub/Convert.h"
#include "testing/Pictures.h"
#include "tests/support/EpubTestUtil.h"

namespace quarvel {
namespace {

using testsupport::ConvertedBook;
using testsupport::kGif;
using testsupport::kJpeg;
using testsupport::kPng;
using testsupport::RbWriter;

// A GIF's first bytes are all the conversion looks at.

// The snippet as page.html of a book that also holds other.html (with the
// anchors "a1" and "Caf\xE9"), pic.gif, a PNG stored as real.png, a page that
// is encrypted and a text entry.
RbWriter BookAround(const std::string& snippet) {
  // Entry names are what a snippet's links and picture sources refer to, so renaming an entry here
  // changes what those cases expect. The builder is filled by one chain of calls and handed back
  // by value, so each case gets a book of its own.
  RbWriter w;
  // The snippet goes straight behind the opening BODY tag, so a snippet that brings its own BODY
  // puts a second one inside the first. The title "T" is not idle: a picture without ALT that
  // links to page.html gets it as aria-label. In other.html the name "a1" and the id with the byte
  // E9 give the link cases their targets, and the second comes out as "Caf_". The extra argument 1
  // sets secret.html apart from the other stored entries; links to it and to notes.txt lose their
  // href but keep their text.
  w.Compressed("page.html", "<html><head><title>T</title></head><body>" + snippet + "</body></html>")
      .Compressed("other.html", "<html><body><a name=\"a1\">one</a><p id=\"Caf\xE9\">two</p></body></html>")
      .Stored("pic.gif", kGif)
      .Stored("real.png", kPng)
      .Stored("secret.html", "<p>hidden</p>", 1)
      .Stored("notes.txt", "text")
      .Info("TITLE=Book\nBODY=page.html\n");
  return w;
}

// Entries are filled by position, so a new field belongs at the end and with a default, or each
// row must be changed. Both texts are made from plain literals, which end at the first NUL; a case
// about NUL bytes would need a string built with an explicit length.
struct Case {
  // Becomes the last part of the test's name. It must be unique even after the signs that are
  // neither letters nor digits have been turned into underscores.
  const char* name;
  // Bytes above 127 are in the page's code page, so an accented e is the one byte E9 here and the
  // two bytes C3 A9 in the result. A literal is split where a letter that is also a hex digit
  // follows a \x escape: "\x01" and "b" written together would be read as the single escape \x01b.
  std::string html;
  // References come out as UTF-8 characters, as &copy; does as C2 A9, while &amp;, &lt; and &gt;
  // stay escaped. A heading without an id gets a numbered one, so "h-1" belongs in the expectation
  // although the snippet has no such id. If an empty anchor before the heading already names it,
  // the number is not used up: the first H2 takes "c1" and the second is still "h-1". Repeated ids
  // get a suffix in document order, x, x-2, x-3.
  std::string xhtml;  // the body's content
};

// Relative FONT sizes count from 3, so +2 gives fs5 and -1 gives fs2. A colour makes emphasis only
// beside plain words in the same paragraph: "plain" next to a yellow "a" gives <em>, but a
// paragraph of one maroon and one navy stretch gives none, nor do gray, headings or link texts. In
// <b><div>x</b>y</div>z</b>w the first </b> is inside the division and ends nothing, so y and z
// stay bold; the second one ends the B, and w gets a division of its own.
const Case kCases[] = {
    // Names, case and well-formedness.
    {"lower-case names and quoted attributes", "<P ALIGN=CENTER>x<BR>y</P>", "<p class=\"al-center\">x<br/>y</p>"},
    {"entities and escaping", "<p>a &amp; b &lt; c &gt; d &quot;e&quot; &copy;</p>",
     "<p>a &amp; b &lt; c &gt; d \"e\" \xC2\xA9</p>"},
    {"unclosed and misnested tags", "<p><b>bold<i>both</b>plain", "<p><b>bold<i>both</i></b>plain</p>"},
    {"control characters left out",
     "<p>a\x01"
     "b\x0B"
     "c&#1;d</p>",
     "<p>abcd</p>"},
    {"windows-1252 references as browsers read them", "<p>&#147;q&#148; &#150; &#128;</p>",
     "<p>\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x93 \xE2\x82\xAC</p>"},
    {"script, style, forms and frames left out",
     "<script>x()</script><style>p{}</style><p>t<input value=v><select><option>o</select></p><iframe src=x></iframe>",
     "<p>t</p>"},
    {"unknown elements keep their content", "<p><foo>a</foo><xyz q=1>b</xyz></p>", "<p>ab</p>"},
    {"content the parser puts inside an empty element follows it", "<p>a<wbr>b<spacer>c</p><p>d</p>",
     "<p>a<wbr/>bc</p><p>d</p>"},
    {"comments left out", "<p>a<!-- note -->b</p>", "<p>ab</p>"},

    // What the parser reads otherwise than browsers.
    {"end tags that end nothing are left out", "<p>a</b></i>b</p></p></span>c<i>d</i></i>e",
     "<p>ab</p><div>c<i>d</i>e</div>"},
    {"an end tag does not reach through a division", "<b><div>x</b>y</div>z</b>w",
     "<div class=\"b\"><div>xy</div>z</div><div>w</div>"},
    {"references without their semicolon",
     "<p>&eacute &copy&amp x &lt;y &notit &AMP; &COPY &eacutex &#233 &nosuch &Eacute</p>",
     "<p>\xC3\xA9 \xC2\xA9&amp; x &lt;y \xC2\xACit &amp; \xC2\xA9 \xC3\xA9x \xC3\xA9 &amp;nosuch \xC3\x89</p>"},
    {"references without their semicolon in attributes, as a whole name not before =",
     "<p title=\"&eacute=1 &eacutex &eacute\">t</p>", "<p title=\"&amp;eacute=1 &amp;eacutex \xC3\xA9\">t</p>"},
    {"the line break right after PRE is none of its content", "<pre>\nline\n</pre><pre>\r\n\nsecond</pre>",
     "<pre>line\n</pre><pre>\nsecond</pre>"},
    {"XMP shows its content as text", "<xmp>\n<b>x</b> &amp; <p></xmp><p>after</p>",
     "<pre>&lt;b&gt;x&lt;/b&gt; &amp;amp; &lt;p&gt;</pre><p>after</p>"},

    // Obsolete presentation as classes.
    {"CENTER", "<center>c</center>", "<div class=\"center\">c</div>"},
    {"FONT size and face; its colour, the whole paragraph's, is the reader's",
     "<p><font size=\"+2\" face=\"Times New Roman, Arial\" color=\"#FF0000\">f</font></p>",
     "<p><span class=\"ff-times-new-roman-arial fs5\">f</span></p>"},
    {"FONT with a colour name and a relative size", "<p><font color=navy size=-1>f</font></p>",
     "<p><span class=\"fs2\">f</span></p>"},
    {"FONT without usable attributes goes", "<p><font size=x color=nonsense>f</font></p>", "<p>f</p>"},
    {"BIG, SMALL, TT, U, STRIKE", "<p><big>a</big><small>b</small><tt>c</tt><u>d</u><strike>e</strike><s>f</s></p>",
     "<p><span class=\"big\">a</span><small>b</small><span class=\"tt\">c</span><span class=\"u\">d</span>"
     "<span class=\"strike\">e</span><s>f</s></p>"},
    {"ALIGN on headings and divisions", "<h2 align=right>h</h2><div align=justify>d</div>",
     "<h2 id=\"h-1\" class=\"al-right\">h</h2><div class=\"al-justify\">d</div>"},
    {"HR attributes; its colour is the text's", "<hr size=3 width=\"50%\" noshade align=left color=red>",
     "<hr class=\"hr-left noshade hrs-3 w-50p\"/>"},
    {"HR NEW-PAGE where the page cannot be cut stays a page break", "<table><tr><td>a<hr new-page>b</table>",
     "<table>\n<tr><td>a<hr class=\"pagebreak\"/>b</td></tr>\n</table>"},
    {"BR CLEAR", "<p>a<br clear=all>b<br clear=left>c</p>",
     "<p>a<br class=\"clear-all\"/>b<br class=\"clear-left\"/>c</p>"},
    {"IMG ALIGN and sizes", "<p><img src=pic.gif align=left width=10 height=\"20\" border=0 hspace=4></p>",
     "<p><img src=\"../images/pic.gif\" alt=\"\" width=\"10\" height=\"20\" class=\"fl-left\"/></p>"},
    {"table attributes",
     "<table border=1 cellpadding=4 width=\"80%\" align=center><tr><td bgcolor=#fff nowrap>c</td></tr></table>",
     "<table class=\"tbl-center border cp-4 w-80p\">\n<tr><td class=\"nobr\">c</td></tr>\n</table>"},
    {"text colours are the reader's; a hue that marks words out of their block is emphasis",
     "<p>plain <font color=yellow>a</font> <font color=#800000>b</font> <font color=gray>c</font> "
     "<font color=navy size=1>d</font></p><p><font color=maroon>all</font> <font color=navy>of it</font></p>"
     "<h2>x <font color=red>y</font></h2><p><a href=\"#p\"><font color=blue>link</font></a> <i id=p>z</i></p>",
     "<p>plain <em>a</em> <em>b</em> c <em class=\"fs1\">d</em></p><p>all of it</p><h2 id=\"h-1\">x y</h2>"
     "<p><a href=\"page.xhtml#p\">link</a> <i id=\"p\">z</i></p>"},
    {"a table in a centred block is centred",
     "<center><table><tr><td>c</td></tr></table></center><div align=center><table align=left><tr><td>l</td></tr>"
     "</table></div>",
     "<div class=\"center\"><table class=\"tbl-center\">\n<tr><td>c</td></tr>\n</table></div><div "
     "class=\"al-center\"><table class=\"fl-left\">\n<tr><td>l</td></tr>\n</table></div>"},
    {"LI VALUE numbers an item of a numbered list",
     "<ol><li value=10>a<li>b<li value=\"-2\">c<li value=x>d</ol><ul><li value=3>e</ul>",
     "<ol><li value=\"10\">a</li><li>b</li><li value=\"-2\">c</li><li>d</li></ol><ul><li>e</li></ul>"},
    {"loose text and pictures between blocks are put in a division, markers not",
     "<h1>t</h1>text <b>b</b><img src=pic.gif alt=p>\n<p>x</p><a name=m></a>\n<p id=y>y</p>",
     "<h1 id=\"h-1\">t</h1><div>text <b>b</b><img src=\"../images/pic.gif\" alt=\"p\"/></div>\n<p>x</p><a "
     "id=\"m\"/>\n<p id=\"y\">y</p>"},
    {"FONT colours without hue and page colours are the reader's",
     "<body bgcolor=black text=white link=yellow><p><font color=black>a</font><font color=#7f7f80>b</font></p>",
     "<p>ab</p>"},

    // Content models.
    {"a block inside a paragraph shows as a block", "<p>a<div>b</div><table><tr><td>c</td></tr></table></p>",
     "<p>a</p><div>b</div><table>\n<tr><td>c</td></tr>\n</table>"},
    {"a block inside an inline makes it a division", "<font size=4><h1>x</h1></font><b><p>y</p></b>",
     "<div class=\"fs4\"><h1 id=\"h-1\">x</h1></div><p><b>y</b></p>"},
    // Formatting wrapped around blocks reaches into each of them.
    {"B around paragraphs and the text after them", "<b><p>a</p><p>c</p>tail</b>",
     "<p><b>a</b></p><p><b>c</b></p><div><b>tail</b></div>"},
    {"I around a paragraph", "<i><p>x</p></i>", "<p><i>x</i></p>"},
    {"U around a heading", "<u><h2>x</h2></u>", "<div class=\"u\"><h2 id=\"h-1\">x</h2></div>"},
    {"U and TT around a paragraph", "<u><tt><p>x</p></tt></u>",
     "<p><span class=\"u\"><span class=\"tt\">x</span></span></p>"},
    {"FONT around paragraphs", "<font size=5><p>x</p><p>y</p></font>", "<div class=\"fs5\"><p>x</p><p>y</p></div>"},
    {"CENTER around a paragraph", "<center><p>x</p></center>", "<div class=\"center\"><p>x</p></div>"},
    {"A NAME around a paragraph", "<a name=n><p>x</p></a>", "<a id=\"n\"><p>x</p></a>"},
    {"A NAME around a table gives the table its place", "<a name=t><table><tr><td>c</td></tr></table></a>",
     "<table id=\"t\">\n<tr><td>c</td></tr>\n</table>"},
    // An empty anchor has no place on a screen that a reading system could
    // go to.
    {"an empty A NAME before a heading names the heading", "<a name=c1></a>\n<h2>One</h2><h2>Two</h2>",
     "\n<h2 id=\"c1\">One</h2><h2 id=\"h-1\">Two</h2>"},
    {"an empty A NAME before a heading with an id of its own stays", "<a name=c1></a><h2 id=x>One</h2>",
     "<a id=\"c1\"/><h2 id=\"x\">One</h2>"},
    {"an empty A NAME at the start of a block names the block",
     "<h2><a name=c1></a>One</h2><p> <a name=n></a><a name=m></a>text</p>",
     "<h2 id=\"c1\">One</h2><p id=\"n\"> <a id=\"m\"/>text</p>"},
    {"an empty A NAME in text stays", "<p>a<a name=n></a>b</p>", "<p>a<a id=\"n\"/>b</p>"},
    {"B left open goes on into the next paragraph", "<p><b>x<p>y", "<p><b>x</b></p><p><b>y</b></p>"},
    {"B closed inside the paragraph ends there", "<b><p>x</b>y</p>", "<p><b>x</b>y</p>"},
    {"headings inside a paragraph", "<p>a<h3>b</h3>c</p>", "<p>a</p><h3 id=\"h-1\">b</h3><div>c</div>"},
    {"a list's stray content becomes an item", "<ul>lead<li>a</li><p>b</p>c<li>d</ul>",
     "<ul><li>lead</li><li>a</li><li><p>b</p>c</li><li>d</li></ul>"},
    {"an item outside a list", "<li>x</li>", "<div>x</div>"},
    {"DIR and MENU are lists", "<dir><li>a</dir><menu><li>b</menu>", "<ul><li>a</li></ul><ul><li>b</li></ul>"},
    {"a definition list", "<dl><dt>t<dd>d</dl>", "<dl><dt>t</dt><dd>d</dd></dl>"},
    {"a definition list without terms first becomes a division", "<dl><dd>d<dt>t</dl>",
     "<div><div class=\"dd\">d</div><p class=\"b\">t</p></div>"},
    {"table rows in order, loose cells in rows of their own",
     "<table><td>a<tr><td>b</tr><tbody><tr><td>c</tbody></table>",
     "<table>\n<tr><td>a</td></tr>\n<tr><td>b</td></tr>\n<tr><td>c</td></tr>\n</table>"},
    {"a table's stray content moves before it", "<table>lost<tr><td>a</td>odd</tr></table>",
     "<div>lostodd</div><table>\n<tr><td>a</td></tr>\n</table>"},
    {"caption, head and foot in their places",
     "<table><tfoot><tr><td>f</td></tr></tfoot><tr><td>r</td></tr><caption>c</caption><thead><tr><th>h</th></tr></"
     "thead></table>",
     "<table>\n<caption>c</caption>\n<thead><tr><th>h</th></tr></thead>\n<tr><td>r</td></tr>\n"
     "<tfoot><tr><td>f</td></tr></tfoot>\n</table>"},
    {"an empty table goes", "<table></table><p>x</p>", "<p>x</p>"},
    {"the ids of table parts that go stay", "<table id=t></table><table><tbody id=b><tr><td>c</tbody></table>",
     "<span id=\"t\"/><span id=\"b\"/><table>\n<tr><td>c</td></tr>\n</table>"},
    {"definitions do not nest", "<p><dfn>a<dfn>b</dfn></dfn></p>", "<p><dfn>a<span class=\"i\">b</span></dfn></p>"},
    {"links do not nest", "<a href=other.html>a<a href=other.html>b</a></a>",
     "<a href=\"other.xhtml\">a</a><a href=\"other.xhtml\">b</a>"},

    // Ids and anchors.
    {"A NAME becomes an id", "<p><a name=top>t</a></p>", "<p><a id=\"top\">t</a></p>"},
    {"duplicate ids are made unique", "<p id=x>1</p><p id=x>2</p><a name=x>3</a>",
     "<p id=\"x\">1</p><p id=\"x-2\">2</p><div><a id=\"x-3\">3</a></div>"},
    {"ids fit for XHTML", "<p id=\"1 2\">a</p><p id=\"caf&eacute;\">b</p>",
     "<p id=\"id-1_2\">a</p><p id=\"caf_\">b</p>"},
    {"the id of a title in the body stays", "<title id=t>x</title>", "<span id=\"t\"/>"},
    {"an id on an element left out stays as a marker", "<p>a<script id=s>x</script><input id=i>b</p>",
     "<p>a<span id=\"s\"/><span id=\"i\"/>b</p>"},

    // Links.
    {"a link to another page", "<a href=\"other.html\">o</a>", "<a href=\"other.xhtml\">o</a>"},
    {"a link to an anchor of another page", "<a href=\"OTHER.HTML#a1\">o</a>", "<a href=\"other.xhtml#a1\">o</a>"},
    {"a link to an anchor written in the page's code page", "<a href=\"other.html#Caf\xE9\">o</a>",
     "<a href=\"other.xhtml#Caf_\">o</a>"},
    {"a link within the page", "<a href=\"#top\">up</a><a name=top>t</a>",
     "<a href=\"page.xhtml#top\">up</a><a id=\"top\">t</a>"},
    {"a link to a missing anchor leads to its page", "<a href=\"other.html#nothing\">o</a>",
     "<a href=\"other.xhtml\">o</a>"},
    {"a link to a missing page keeps its text", "<a href=\"gone.html\">g</a>", "<a>g</a>"},
    {"a link to an encrypted page keeps its text", "<a href=\"secret.html\">s</a>", "<a>s</a>"},
    {"a link to an entry that is no page keeps its text", "<a href=\"notes.txt\">n</a>", "<a>n</a>"},
    {"external links are kept, made valid",
     "<a href=\"http://example.org/a b\">w</a><a href=\"mailto:x@example.org\">m</a>",
     "<a href=\"http://example.org/a%20b\">w</a><a href=\"mailto:x@example.org\">m</a>"},
    {"a link with nothing to read or see loses its href",
     "<a href=\"other.html\"> </a><a href=\"other.html\"><img src=\"pic.gif\"></a>"
     "<a href=\"other.html\"><img src=\"pic.gif\" alt=\"o\"></a>",
     "<a> </a><a><img src=\"../images/pic.gif\" alt=\"\"/></a>"
     "<a href=\"other.xhtml\"><img src=\"../images/pic.gif\" alt=\"o\"/></a>"},
    {"a picture without ALT that links into the book is named by where it leads",
     "<h2 id=c1>Chapter <i>one</i></h2><a href=\"#c1\"><img src=\"pic.gif\"></a><a href=\"page.html\"><img "
     "src=\"pic.gif\"></a><a href=\"other.html\" title=\"Other\"><img src=\"pic.gif\"></a>",
     "<h2 id=\"c1\">Chapter <i>one</i></h2><div><a href=\"page.xhtml#c1\" aria-label=\"Chapter one\"><img "
     "src=\"../images/pic.gif\" alt=\"\"/></a><a href=\"page.xhtml\" aria-label=\"T\"><img src=\"../images/pic.gif\" "
     "alt=\"\"/></a><a title=\"Other\" href=\"other.xhtml\"><img src=\"../images/pic.gif\" alt=\"\"/></a></div>"},
    {"other schemes lose their href", "<a href=\"javascript:go()\">j</a><a href=\"file:///etc/passwd\">f</a>",
     "<a>j</a><a>f</a>"},

    // Images.
    {"an image by its name", "<img src=\"pic.gif\" alt=\"A picture\">",
     "<img src=\"../images/pic.gif\" alt=\"A picture\"/>"},
    {"an image named with a directory and another case", "<img src=\"./PIC.GIF\">",
     "<img src=\"../images/pic.gif\" alt=\"\"/>"},
    {"a missing image leaves its text", "<p>a<img src=\"none.gif\" alt=\"[none]\">b</p>", "<p>a[none]b</p>"},
    {"an entry that is no image is left out", "<p><img src=\"notes.txt\" alt=\"n\"></p>", "<p>n</p>"},
    {"a remote image is left out", "<p><img src=\"http://example.org/p.gif\" alt=\"r\"></p>", "<p>r</p>"},
};

// The fixture holds nothing, as each test builds its own book. The test and the instantiation
// below are tied to it by its name, so a renaming has to reach all three. Since Case has no
// printer, GoogleTest shows a failing parameter as raw bytes, and the readable test name is what
// identifies the row.
class Rewrite : public ::testing::TestWithParam<Case> {};

// Runs once for each row as a test of its own, so one failing conversion does not hide the others
// and a single row can be picked with a filter.
TEST_P(Rewrite, BodyOfTheContentDocument) {
  // A reference is enough, because GoogleTest keeps the parameter alive for as long as the test
  // runs.
  const Case& c = GetParam();
  // Converting a fresh book for each row keeps the rows independent. Ids taken and headings
  // numbered in one case cannot reach the next, which is why so many expectations can begin again
  // at "h-1".
  const ConvertedBook book(BookAround(c.html));
  // The comparison is of exact text, not of equivalent markup. The order of attributes and of
  // class names, the self-closed form of empty elements and the line breaks around table rows all
  // count. The path also explains the picture links: page.html ends up in EPUB/text, so
  // "../images/pic.gif" leads to EPUB/images/pic.gif. Only the body is looked at, so a change to
  // the document's head goes unnoticed here.
  EXPECT_EQ(book.epub->Body("EPUB/text/page.xhtml"), c.xhtml);
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, and refuses empty
// or repeated names. The row "BR CLEAR" therefore runs as
// Cases/Rewrite.BodyOfTheContentDocument/BR_CLEAR. Two rows named "a b" and "a-b" would both
// become "a_b" and stop the whole test program, not just fail one test.
INSTANTIATE_TEST_SUITE_P(Cases, Rewrite, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  // The cast is needed because isalnum is undefined for negative values, which a plain char above
  // 127 can have. Signs are replaced one for one and runs are not shortened, so "BIG, SMALL"
  // becomes "BIG__SMALL".
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

}  // namespace
}  // namespace quarvel
