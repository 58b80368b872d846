// SPDX-License-Identifier: MIT
// Writes books that exercise every rule of the EPUB conversion and converts
// each, for the real validator (scripts/epubcheck): code pages, obsolete
// markup, links and anchors, images under wrong names, the choice of reading
// order and table of contents (pages reached through next links, a title
// page of two links, footnotes, a link to a picture, navigation bars, a
// whole book in one page), encrypted entries, a book without a title,
// markup as broken as books get, pages cut into parts, code pages the
// book's other pages or its language name, a language written from right
// to left, values cut short, the drawn cover and a title page.
//
// Usage: quarvel-make-epub-books OUT_DIR   (writes OUT_DIR/NAME.rb and NAME.epub)

#include <iostream>
#include <string>
#include <vector>

#include "epub/Convert.h"
#include "frontend/CoverModule.h"
#include "testing/Pictures.h"
#include "testing/RbWriter.h"

namespace {

using quarvel::testsupport::kGif;
using quarvel::testsupport::kJpeg;
using quarvel::testsupport::kPng;
using quarvel::testsupport::RbWriter;

// Builds a set of books in memory and turns them one by one into a .rb file with an .epub file
// beside it. Samples() describes each book as a Sample, whose RbWriter gathers the entries and the
// info text, with Page() supplying the shell around a page's body. Page() escapes nothing, so raw
// bytes and broken markup reach the book as written. main() completes the options of each sample,
// saves the .rb file and hands its path to ConvertBook. Warnings leave the exit status alone,
// while a conversion that throws makes it 1 without stopping the books that follow.
std::string Page(const std::string& title, const std::string& body, const std::string& head = "") {
  return "<HTML>\r\n<HEAD><TITLE>" + title + "</TITLE>" + head + "</HEAD>\r\n<BODY>\r\n" + body +
         "\r\n</BODY>\r\n</HTML>\r\n";
}

// One book to write and convert. Samples() fills the name and the writer and may ask for a drawn
// cover; main() sets the options just before the conversion, so values put there earlier for
// force, modified or onWarning would be replaced.
struct Sample {
  // Becomes the stem of both output files, so "links" gives links.rb and links.epub. It must be
  // unique among the samples, or a later book would overwrite the files of an earlier one.
  std::string name;
  RbWriter book;
  quarvel::epub::ConvertOptions options;
  bool drawCover = false;  // with the cover the programs draw
};

// Returns the books in the order main() converts them. Each block appends a Sample and then fills
// it through s.back(), so a block has to finish its book before the next push_back: from then on
// s.back() is another book, and a reference kept to the old one may dangle when the vector grows.
std::vector<Sample> Samples() {
  std::vector<Sample> s;

  s.push_back({"encodings", {}, {}});
  // The pages differ in how they tell their encoding: cp1252.html declares none, two name a
  // charset in a META tag, and bom.html starts with the UTF-8 byte order mark. The title literal
  // in Info is split after \x93 because a hex escape takes in every hex digit that follows, and
  // the E of Encodings is one.
  s.back()
      .book
      .Compressed("cp1252.html",
                  Page("Default", "<P>\x93Quoted\x94 \x96 caf\xE9 \x80 na\xEFve &#147;refs&#148; &#150;</P>"))
      .Compressed("cp1251.html", Page("\xCF\xF0\xE8\xE2\xE5\xF2", "<P>\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0!</P>",
                                      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1251\">"))
      .Compressed("utf8.html",
                  Page("UTF-8", "<P>\xE2\x80\x9C\xCE\xB1\xCE\xB2\xCE\xB3\xE2\x80\x9D \xE6\x97\xA5\xE6\x9C\xAC</P>",
                       "<meta charset=\"utf-8\">"))
      .Compressed("bom.html", "\xEF\xBB\xBF" + Page("BOM", "<P>caf\xC3\xA9</P>"))
      .Compressed("controls.html",
                  Page("Controls", std::string("<P>a\x01\x02\x0B\x1F b &#0; &#x1; \x7F c\x00 d</P>", 43)))
      .Info(
          "TITLE=Caf\xE9 \x93"
          "Encodings\x94\r\nAUTHOR=M\xFCller, J\xFCrgen\r\n");

  s.push_back({"markup", {}, {}});
  // The unclosed cells, the blocks inside paragraphs and the stray items at the end are deliberate
  // input. Tidying this markup would take away the cases it stands for. The stray items come last,
  // after the nested table has been closed, so that no list or table is open around them.
  s.back()
      .book
      .Compressed(
          "markup.html",
          Page("Obsolete markup",
               "<CENTER><FONT SIZE=+2 FACE=\"Arial, Helvetica\" COLOR=\"#336699\">Centred</FONT></CENTER>\r\n"
               "<P ALIGN=RIGHT><BIG>big</BIG> <SMALL>small</SMALL> <TT>tt</TT> <U>u</U> <STRIKE>strike</STRIKE> "
               "<S>s</S> <FONT SIZE=1 COLOR=red>red</FONT> <BLINK>blink</BLINK> <NOBR>no break</NOBR></P>\r\n"
               "<HR SIZE=4 WIDTH=\"60%\" NOSHADE ALIGN=CENTER COLOR=green>\r\n"
               "<H2 ALIGN=CENTER>Heading</H2><DIV ALIGN=JUSTIFY>justified<BR CLEAR=ALL>after</DIV>\r\n"
               "<HR NEW-PAGE>\r\n"
               "<TABLE BORDER=1 CELLPADDING=3 CELLSPACING=0 WIDTH=\"90%\" ALIGN=CENTER BGCOLOR=#EEEEEE>"
               "<CAPTION>Table</CAPTION><TR><TH>h1<TH>h2<TR><TD VALIGN=TOP NOWRAP WIDTH=100>a<TD "
               "BGCOLOR=yellow>b</TABLE>\r\n"
               "<TABLE>stray<TD>loose cell<TR><TD>row<P>para</TABLE>\r\n"
               "<UL TYPE=SQUARE>lead<LI>one<LI>two<P>three</UL><OL TYPE=a START=3><LI>c</OL>"
               "<DIR><LI>dir</DIR><MENU><LI>menu</MENU>\r\n"
               "<DL><DT>term<DD>definition</DL><DL><DD>no term first</DL>\r\n"
               "<P>para <DIV>block in para</DIV> <TABLE><TR><TD>table in para</TABLE> tail\r\n"
               "<B><P>bold paragraph</P></B><FONT SIZE=4><H3>font around heading</H3><P>and text</P></FONT>\r\n"
               "<A HREF=\"#top\"><H4>heading in link</H4></A>\r\n"
               "<IMG SRC=\"pic.gif\" ALIGN=LEFT WIDTH=20 HEIGHT=\"20\" BORDER=0 HSPACE=5>"
               "<IMG SRC=\"pic.gif\" ALIGN=ABSMIDDLE WIDTH=\"50%\">\r\n"
               "<FORM><INPUT TYPE=text><SELECT><OPTION>o</SELECT><TEXTAREA>t</TEXTAREA><BUTTON>button</BUTTON></FORM>"
               "<SCRIPT>alert(1)</SCRIPT><STYLE>P{color:red}</STYLE><NOSCRIPT>no script</NOSCRIPT>\r\n"
               "<ADDRESS>address <P>para in address</ADDRESS><BLOCKQUOTE>quote<P>para</BLOCKQUOTE>"
               "<PRE>pre   formatted\r\n  text</PRE><XMP><b>xmp</b></XMP><LISTING>listing</LISTING>\r\n"
               "<SPAN TITLE=\"t\" DIR=RTL LANG=xx>span</SPAN><Q>q</Q><ABBR TITLE=a>abbr</ABBR><ACRONYM>acr</ACRONYM>"
               "<BDO DIR=RTL>bdo</BDO><BDO>bdo without "
               "dir</BDO><WBR><SUB>sub</SUB><SUP>sup</SUP><INS>ins</INS><DEL>del</DEL>\r\n"
               "<MAP NAME=m><AREA HREF=x></MAP><OBJECT><PARAM NAME=a>fallback</OBJECT><EMBED SRC=x><IFRAME>i</IFRAME>"
               "<APPLET CODE=x>applet fallback</APPLET><MARQUEE>marquee</MARQUEE><FOO BAR=1>unknown</FOO>\r\n"
               "<TABLE><TR><TD><TABLE><TR><TD>nested</TABLE></TABLE>"
               "<LI>stray item<DT>stray term<DD>stray definition<TR><TD>stray cell<CAPTION>stray caption</CAPTION>",
               ""))
      .Stored("pic.gif", kGif)
      .Info("TITLE=Markup\n");
  // Written without Page(), which always emits a bare BODY tag and so cannot carry the colour
  // attributes this page is about. Its anchor is named top, the same name the markup page links to
  // within itself, where no such anchor exists.
  s.back().book.Compressed("body.html",
                           "<HTML><BODY BGCOLOR=\"#FFFFF0\" TEXT=black LINK=\"#0000FF\" VLINK=purple>"
                           "<A NAME=top>Body colours</A></BODY></HTML>");

  s.push_back({"links", {}, {}});
  // The targets fail or match in different ways. gone.html is not in the book, CHAPTER.HTM differs
  // from chapter.html in case and extension, and the anchor "missing" exists nowhere. The name
  // "here" is given three times in index.html, so a link to it has to settle on one place. The
  // link to s%C3%A9 spells in percent-encoded UTF-8 the letter that the ID in chapter.html holds
  // as the single byte E9.
  s.back()
      .book
      .Compressed("index.html",
                  Page("Links",
                       "<A HREF=\"chapter.html\">chapter</A> <A HREF=\"chapter.html#sec2\">section 2</A> "
                       "<A HREF=\"CHAPTER.HTM#missing\">missing anchor</A> <A HREF=\"gone.html\">missing page</A> "
                       "<A HREF=\"#here\">here</A> <A HREF=\"http://example.org/a b?x=1&y=2\">web</A> "
                       "<A HREF=\"mailto:someone@example.org\">mail</A> <A HREF=\"ftp://example.org/f\">ftp</A> "
                       "<A HREF=\"javascript:void(0)\">script</A> <A HREF=\"pic.gif\">picture</A> "
                       "<A HREF=\"\">empty</A> <A HREF=\"chapter.html#s%C3%A9\">encoded</A> "
                       "<A HREF=chapter.html><A HREF=index.html>nested</A></A>"
                       "<A NAME=here>here</A><A NAME=here>again</A><P ID=here>and again</P>"))
      .Compressed("chapter.html", Page("Chapter",
                                       "<H1>Chapter</H1><A NAME=\"sec1\">1</A><P>text</P>"
                                       "<H2><A NAME=sec2>Section 2</A></H2><P ID=\"s\xE9\">accent</P>"
                                       "<P ID=\"1st\">digit</P><SCRIPT ID=s1>x</SCRIPT>"
                                       "<A HREF=\"index.html#here\">back</A>"))
      .Stored("pic.gif", kGif)
      .Info("TITLE=Links\nBODY=index.html\n");

  s.push_back({"images", {}, {}});
  // The names asked for and the names stored disagree on purpose. cover.gif is stored as
  // cover.png, photo.jpg and photo.jpeg both stand for photo.png, and img/sub.gif for img_sub.png.
  // drawing.jpg holds GIF data, so its extension contradicts its content too. missing.gif has no
  // counterpart at all, and notes.txt exists but is plain text.
  s.back()
      .book
      .Compressed("index.html",
                  Page("Images",
                       "<IMG SRC='cover.gif' ALT='Cover'><IMG SRC=\"photo.jpg\">"
                       "<IMG SRC=\"photo.jpeg\"><IMG SRC=\"drawing.gif\"><IMG SRC=\"missing.gif\" ALT=\"[missing]\">"
                       "<IMG SRC=\"notes.txt\" ALT=\"[not an image]\"><IMG SRC=\"img/sub.gif\">"))
      .Stored("cover.png", kPng)
      .Compressed("photo.png", kPng)
      .Stored("drawing.jpg", kGif)
      .Stored("img_sub.png", kPng)
      .Stored("notes.txt", "text")
      .Info("TITLE=Images\nGENERATOR=RocketPublisher 2.0\nBODY=index.html\n");

  s.push_back({"order-menu", {}, {}});
  // Three orders compete here. The entries are stored as a, start, b, c, menu; the page named by
  // BODY links to C before B and leaves A out; the page named by MENUMARK lists A, B, C. Changing
  // one of them can remove the conflict that makes this book useful.
  s.back()
      .book.Compressed("a.html", Page("A", "<H1>A</H1>"))
      .Compressed("start.html", Page("Start", "<A HREF=\"c.html\">C</A><A HREF=\"b.html\">B</A>"))
      .Compressed("b.html", Page("B", "<H1>B</H1>"))
      .Compressed("c.html", Page("C", "<H1>C</H1>"))
      .Compressed("menu.html",
                  Page("Menu", "<A HREF=\"a.html\">The A</A><A HREF=\"b.html\">The B</A><A HREF=\"c.html\">The C</A>"))
      .Info("TITLE=Menu\nBODY=start.html\nMENUMARK=menu.html\n");

  s.push_back({"navigation", {}, {}});
  // The last chapter is stored first, so storage order is no help: the reading order shows only in
  // the links, from title.html to ch1, ch2 and ch3. The #n1 link in ch3.html is a footnote within
  // its own page, and map.png is a picture, so neither leads to a further page. The ampersand in
  // AUTHOR has to be escaped once it is written into XML.
  s.back()
      .book
      .Compressed("ch3.html", Page("", "<H2>Chapter 3</H2><P>end<A HREF=\"#n1\">1</A></P><P><A NAME=n1>1</A> note</P>"))
      .Compressed("title.html", Page("", "<A HREF=\"ch1.html\">Start</A> <A HREF=\"about.html\">About</A>"))
      .Compressed("about.html", Page("",
                                     "<H1>About</H1><P><A HREF=\"caf\xE9.html\">Caf\xE9</A> "
                                     "<A HREF=\"ch2.html#gone\">gone</A> <A HREF=\"map.png\">map</A></P>"))
      .Compressed("ch1.html", Page("", "<H2>Chapter 1</H2><H3>Part</H3><A HREF=\"ch2.html\">next</A>"))
      .Compressed("ch2.html", Page("", "<H2>Chapter 2</H2><A HREF=\"ch3.html\">next</A>"))
      .Compressed("caf\xE9.html", Page("", "<P>no title, no heading</P>"))
      .Stored("map.png", kPng)
      .Info("TITLE=Navigation\nAUTHOR=Smith, John & Doe, Jane\nBODY=title.html\n");

  s.push_back({"order-headings", {}, {}});
  // No page links to another and no BODY or MENUMARK is given, which leaves the headings as the
  // only structure. one.html steps down from H1 to H3 and back to H2, while two.html opens with an
  // H3 before any H1, so a heading can turn up with no parent above it in its page.
  s.back()
      .book.Compressed("one.html", Page("One", "<H1>Volume One</H1><H2>Chapter 1</H2><H3>Scene</H3><H2>Chapter 2</H2>"))
      .Compressed("two.html", Page("Two", "<H3>Deep first</H3><H1>Volume Two</H1>"))
      .Info("TITLE=Headings\n");

  s.push_back({"order-pages", {}, {}});
  // The clues to a page's name shrink from page to page: p1.html has a title but no heading,
  // p2.html an empty title and a small heading, and p3.html is bare text with no tags at all.
  s.back()
      .book.Compressed("p1.html", Page("First page", "text"))
      .Compressed("p2.html", Page("", "<H5>Small heading</H5>"))
      .Compressed("p3.html", "no markup at all")
      .Info("TITLE=Pages\nTITLE_LANGUAGE=de\nISBN=978-3-16-148410-0\nCOPYRIGHT=\xA9 2000\n");

  s.push_back({"encrypted", {}, {}});
  // The readable page refers to locked.html by a link and to locked.gif by an image, so both kinds
  // of reference to an entry that cannot be read are covered. No page refers to locked2.html.
  s.back()
      .book
      .Compressed("open.html",
                  Page("Open", "<A HREF=\"locked.html\">locked</A><IMG SRC=\"locked.gif\" ALT=\"locked\">"))
      .Stored("locked.html", "<P>secret</P>", 1)
      .Raw("locked2.html", "x", 9)
      .Stored("locked.gif", kGif, 1)
      .Info("TITLE=Encrypted\n");

  s.push_back({"untitled", {}, {}});
  // The page bypasses Page() because that would add a TITLE element. With the TITLE and AUTHOR
  // values empty as well, the book offers no title in its info or its markup.
  s.back().book.Compressed("page.html", "<P>No title anywhere</P>").Info("TITLE=\r\nAUTHOR=\n");

  s.push_back({"hostile", {}, {}});
  std::string deep;
  // Opens elements without closing any. i % 3 is 0 for 134 of the 400 rounds, which open five
  // elements each, and the other 266 open two, so 670 + 532 gives 1202 start tags before the text.
  // Code that recurses once per open element is put under strain here.
  for (int i = 0; i < 400; ++i) deep += i % 3 ? "<DIV><B>" : "<TABLE><TR><TD><UL><LI>";
  deep += "deep";
  std::string soup =
      "<a<b<c>>><<>><p <i>x</p></i></b><table><p></table></td></tr><li></ul></dl><dd><<!-- -->"
      "<![CDATA[x]]><?pi?><!DOCTYPE x><x:y z:w=1>ns</x:y><p id=\"\" name=\"\"><a name=\"\" href=\"#\">e</a>";
  // The numeric references name a surrogate, a noncharacter and the value just past U+10FFFF, none
  // of which XML 1.0 allows as a character, not even as a reference. The run of 200 "<" signs
  // never forms a tag, and empty.html has no bytes at all.
  s.back()
      .book.Compressed("deep.html", Page("Deep", deep))
      .Compressed("soup.html", soup + std::string(200, '<') + "&#xD800;&#xFFFE;&#x110000;&bogus;\xFF\xFE")
      .Compressed("empty.html", "")
      .Info("TITLE=Hostile\n");

  // Formatting wrapped around blocks, pictures with and without a text
  // alternative, and a rule drawn by a picture.
  s.push_back({"wrapped", {}, {}});
  // B, I, FONT, A and U each enclose a paragraph or a heading here, which XHTML does not allow, so
  // the nesting cannot be copied over as it is. pic.gif is the picture without ALT, and pic.jpg,
  // shown 400 wide and 2 high, is the one that acts as a rule.
  s.back()
      .book
      .Compressed("page.html", Page("Wrapped",
                                    "<H1>Wrapped</H1><B><P>bold</P><P>still bold</P></B><I><P>italic</P></I>"
                                    "<FONT SIZE=5 COLOR=RED><P>big and red</P></FONT><CENTER><P>centred</P></CENTER>"
                                    "<A NAME=\"here\"><P>anchored</P></A><U><H2>underlined</H2></U>"
                                    "<P><IMG SRC=\"pic.png\" ALT=\"A picture\"> <IMG SRC=\"pic.gif\"></P>"
                                    "<IMG SRC=\"pic.jpg\" WIDTH=400 HEIGHT=2><PRE>pre\n  formatted</PRE>"))
      .Stored("pic.png", kPng)
      .Stored("pic.gif", kGif)
      .Stored("pic.jpg", kJpeg)
      .Info("TITLE=Wrapped\n");

  // Pages as browsers show them: references without their semicolon, stray
  // end tags, PRE and XMP, loose text between blocks, numbered items, a
  // table in a centred block, light colours, a linked picture without ALT.
  s.push_back({"browser-rules", {}, {}});
  // In HTML text a reference such as &notit, lacking its semicolon, still reads as the not sign
  // followed by "it". Attributes are stricter: before an equals sign the name stays plain text. In
  // the TITLE of the last paragraph, the first &eacute is therefore kept as written and the second
  // becomes a letter. The line break right after PRE is dropped by the same standard.
  s.back()
      .book
      .Compressed("page.html",
                  Page("Rules",
                       "<H1>Rules</H1>&eacute &copy &amp &notit</B></I> loose <IMG SRC=\"pic.gif\" ALT=\"p\">"
                       "<PRE>\nline</PRE><XMP><B>x</B> &amp;</XMP><OL><LI VALUE=10>ten<LI VALUE=-1>minus</OL>"
                       "<CENTER><TABLE><TR><TD>c</TD></TR></TABLE></CENTER><FONT COLOR=YELLOW>y</FONT>"
                       "<A HREF=\"other.html\"><IMG SRC=\"pic.gif\"></A><A HREF=\"#h\"><IMG SRC=\"pic.gif\"></A>"
                       "<H2 ID=h>Heading</H2><P TITLE=\"&eacute=1 &eacute\">t</P>"))
      .Compressed("other.html", Page("Other page", "<P>other</P>"))
      .Stored("pic.gif", kGif)
      .Info("TITLE=Rules\n");

  // Pages cut into parts: page breaks at every depth a cut may take, and
  // pages long enough to be cut by their size, at headings, blocks, lines
  // and within text; links from another page to places in the later parts.
  s.push_back({"parts", {}, {}});
  {
    std::string chapters, paragraph, pre, lines, table = "<TABLE BORDER=1>";
    // Fifty characters long, counting the entity and the trailing space, which makes the sizes of
    // the pages below easy to work out. The entity also puts places into the text where a cut by
    // size must not fall.
    const std::string words = "The fox saw the grapes &amp; said they were sour. ";
    for (int c = 1; c <= 12; ++c) {
      // The anchor stands just before its heading, outside it. The links to c7 and c12 from
      // menu.html must still arrive if a cut falls at the heading. With 120 paragraphs of 309
      // characters per chapter, the twelve chapters come to about 445,000 characters.
      chapters += "<A NAME=\"c" + std::to_string(c) + "\"></A><H2>Chapter " + std::to_string(c) + "</H2>\r\n";
      for (int i = 0; i < 120; ++i) chapters += "<P>" + words + words + words + words + words + words + "</P>\r\n";
    }
    // One million characters in a single paragraph with no element inside it, so the only places
    // to cut are within the text. The next three strings offer other places: line ends in pre, BR
    // tags between short FONT runs in lines, and rows in table. They hold about 1.02 million, 1.56
    // million and 0.9 million characters.
    for (int i = 0; i < 20000; ++i) paragraph += words;
    for (int i = 0; i < 20000; ++i) pre += words + "\n";
    for (int i = 0; i < 20000; ++i) lines += "<FONT COLOR=BLUE>" + words + "</FONT><BR>";
    for (int i = 0; i < 8000; ++i) table += "<TR><TD>" + words + "<TD>" + words;
    // breaks.html puts its page breaks at the top level, inside CENTER and FONT, inside B within
    // those, and inside a table cell. Its first and last breaks have nothing before or after them,
    // which could yield empty parts. The link to #two leads to the ID of a break itself, so that
    // name has to survive when the break is turned into a cut.
    s.back()
        .book
        .Compressed("menu.html", Page("Parts",
                                      "<A HREF=\"chapters.html#c7\">Seven</A> "
                                      "<A HREF=\"chapters.html#c12\">Twelve</A> "
                                      "<A HREF=\"breaks.html#two\">Two</A> <A HREF=\"paragraph.html\">P</A>"))
        .Compressed("chapters.html", Page("Chapters", chapters))
        .Compressed("breaks.html", Page("Breaks",
                                        "<HR NEW-PAGE><P>one</P><HR NEW-PAGE><CENTER><FONT SIZE=5><P>one more</P>"
                                        "<HR NEW-PAGE ID=two><P>two</P><B>bold <HR NEW-PAGE> three</B></FONT></CENTER>"
                                        "<TABLE><TR><TD>in a table<HR NEW-PAGE>still</TABLE><HR NEW-PAGE>"))
        .Compressed("paragraph.html", Page("Paragraph", "<P ALIGN=JUSTIFY><I>" + paragraph + "</I></P>"))
        .Compressed("pre.html", Page("Pre", "<PRE>" + pre + "</PRE>"))
        .Compressed("lines.html", Page("Lines", "<DIV>" + lines + "</DIV>"))
        .Compressed("table.html", Page("Table", table + "</TABLE>"))
        .Info("TITLE=Parts\nBODY=menu.html\nMENUMARK=1\n");
  }

  // A whole novel in one page, as the publishing tools of the time made
  // them: page breaks, titles as centred bold lines, its own list of
  // contents, an index naming the chapters, no picture for its cover (one
  // is drawn); its first document is the page up to its first break.
  s.push_back({"one-page-novel", {}, {}});
  {
    // The text before the first break holds the title and the list of contents, so this opening
    // part has no chapter in it. The title is only large, bold and centred; no heading element
    // appears anywhere in the page.
    std::string page = "<CENTER><FONT SIZE=+3><B>The Novel</B></FONT></CENTER>\r\n";
    for (int c = 1; c <= 4; ++c)
      page += "&nbsp;&nbsp;<A HREF=\"#ch" + std::to_string(c) + "\">Chapter " + std::to_string(c) + "</A><BR>\r\n";
    for (int c = 1; c <= 4; ++c) {
      // The break precedes the anchor, so a link to ch2 lands at the top of the second chapter and
      // not at the end of the first. Swapping the two would move every target to the part before
      // its chapter.
      page += "<HR NEW-PAGE><A NAME=\"ch" + std::to_string(c) + "\"></A><CENTER><FONT SIZE=+2><B>CHAPTER " +
              std::to_string(c) + "</B></FONT></CENTER>\r\n";
      for (int i = 0; i < 150; ++i)
        page +=
            "<P>It was a dark and stormy night; the rain fell in <FONT COLOR=\"#800000\">torrents</FONT>, "
            "except at occasional intervals.</P>\r\n";
    }
    // The names in index.hidx repeat the anchors ch1 to ch4 that the loops above write. If the
    // number of chapters changes, this list and the count in its first line have to change with
    // it.
    s.back()
        .book.Compressed("index.html", Page("The Novel", page))
        .Stored("index.hidx", "[names 4]\n\"ch1\" 0\n\"ch2\" 10\n\"ch3\" 20\n\"ch4\" 30\n")
        .Info("TITLE=The Novel\nAUTHOR=Author, An\nBODY=index.html\n");
    // Only a request: main() supplies the drawer itself, since this function has no access to one.
    s.back().drawCover = true;
  }

  // A first page long enough to come after a title page: the cover drawn
  // for the book, or its title and author.
  for (const bool drawn : {true, false}) {
    // Both rounds build the same 600 paragraphs, 36,600 characters in all, with the same title and
    // author. Only the file name and the request for a cover differ, so a difference between the
    // two results comes from the cover.
    s.push_back({drawn ? "title-page-cover" : "title-page-text", {}, {}});
    std::string text;
    for (int i = 0; i < 600; ++i) text += "<P>It was the best of times, it was the worst of times.</P>\r\n";
    s.back().book.Compressed("long.html", Page("Long", text)).Info("TITLE=Long\nAUTHOR=Writer, A\n");
    s.back().drawCover = drawn;
  }

  // Code pages a book's other pages or its language name, a page in
  // Hebrew, a long title and author cut short.
  s.push_back({"codepage-by-language", {}, {}});
  // The page has no META tag, so TITLE_LANGUAGE=ru is the only statement in the book that hints at
  // its code page. The title is in the same kind of bytes and depends on the same hint.
  s.back()
      .book.Compressed("a.html", Page("\xCF\xF0\xE8\xE2\xE5\xF2", "<P>\xCF\xF0\xE8\xE2\xE5\xF2</P>"))
      .Info("TITLE=\xCA\xED\xE8\xE3\xE0\nTITLE_LANGUAGE=ru\n");
  s.push_back({"codepage-by-pages", {}, {}});
  // a.html says nothing of its encoding and the info gives no language. Only the META tag of
  // b.html names windows-1251, so the pages cannot be decoded one at a time without looking at the
  // others.
  s.back()
      .book.Compressed("a.html", Page("\xCF\xF0\xE8\xE2\xE5\xF2", "<P>\xCF\xF0\xE8\xE2\xE5\xF2</P>"))
      .Compressed("b.html", Page("B", "<P>\xE0\xE1\xE2</P>", "<META CHARSET=windows-1251>"))
      .Info("BODY=a.html\n");
  s.push_back({"right-to-left", {}, {}});
  // Here the page names its own code page and the language is given as well. The info has no
  // TITLE, which leaves the page's title and heading as the places to find one.
  s.back()
      .book
      .Compressed("a.html", Page("\xF9\xEC\xE5\xED", "<H1>\xF9\xEC\xE5\xED</H1><P>\xF9\xEC\xE5\xED</P>",
                                 "<META CHARSET=windows-1255>"))
      .Info("TITLE_LANGUAGE=he\n");
  s.push_back({"long-values", {}, {}});
  // Title and author are 9000 letters each without a space, so there is no word boundary at which
  // to shorten them.
  s.back()
      .book.Compressed("a.html", Page("", "<P>x</P>"))
      .Info("TITLE=" + std::string(9000, 'T') + "\nAUTHOR=" + std::string(9000, 'A') + "\n");

  // Chapters that each begin with a bar of links; a menu that nests its
  // entries by spaces and lists; links whose letter case differs from the
  // names they lead to.
  s.push_back({"navigation-bars", {}, {}});
  for (int c = 1; c <= 3; ++c) {
    const std::string n = std::to_string(c);
    // The Next links form a ring: c % 3 + 1 gives 2, 3 and 1 for chapters 1, 2 and 3, so following
    // them never ends by itself. The bar comes before the heading in every chapter, and its
    // TOC.HTML link differs in case from the stored toc.html.
    s.back().book.Compressed("ch" + n + ".html",
                             Page("",
                                  "<P><A HREF=\"TOC.HTML\">Contents</A> | <A HREF=\"gloss.html\">Glossary</A> | "
                                  "<A HREF=\"ch" +
                                      std::to_string(c % 3 + 1) + ".html\">Next</A></P><H1>Chapter " + n +
                                      "</H1><P><A NAME=\"Part\">text</A></P>"));
  }
  // The second entry sits in a list inside the first one's item, and the third follows the lists
  // with two non-breaking spaces as its indent. CH2.HTML#part differs in case from both the page
  // ch2.html and its anchor Part.
  s.back()
      .book
      .Compressed("toc.html", Page("Contents",
                                   "<UL><LI><A HREF=\"ch1.html\">One</A><UL><LI><A HREF=\"CH2.HTML#part\">Two</A>"
                                   "</UL></UL>&nbsp;&nbsp;<A HREF=\"ch3.html\">Three</A>"))
      .Compressed("gloss.html", Page("Glossary", "<P>terms</P>"))
      .Info("BODY=ch1.html\nMENUMARK=toc.html\n");

  // Every byte of a picture of each kind flipped, one picture each: those
  // that no longer decode are left out, the rest must be valid pictures
  // still.
  const struct {
    const char* name;
    const std::string& bytes;
    const char* extension;
  } kinds[] = {{"png", kPng, ".png"}, {"gif", kGif, ".gif"}, {"jpeg", kJpeg, ".jpg"}};
  // Makes one book per picture format, with two pictures for every byte of the original, so the
  // number of entries grows with the size of the sample pictures.
  for (const auto& kind : kinds) {
    s.push_back({std::string("mutated-") + kind.name, {}, {}});
    std::string page;
    for (size_t i = 0; i < kind.bytes.size(); ++i) {
      for (const unsigned char mask : {0x01, 0xFF}) {
        // The mask is printed as a decimal number, because an unsigned char is promoted to int
        // here. The first two PNG variants are m0-1.png and m0-255.png, which tells which byte was
        // changed and how.
        const std::string name = "m" + std::to_string(i) + "-" + std::to_string(mask) + kind.extension;
        // A fresh copy for each variant, so that a picture differs from the original in exactly
        // one byte and changes do not pile up.
        std::string bytes = kind.bytes;
        // The mask 0x01 turns over the lowest bit and 0xFF all eight: a byte 0x47 becomes 0x46 or
        // 0xB8. Neither mask can leave a byte as it was.
        bytes[i] = static_cast<char>(bytes[i] ^ mask);
        s.back().book.Stored(name, bytes);
        page += "<IMG SRC=\"" + name + "\" ALT=\"" + name + "\">";
      }
    }
    // Added after the loops because the page gathers its IMG tags while the pictures are made.
    s.back().book.Compressed("page.html", Page("Mutated", page)).Info("TITLE=Mutated\n");
  }
  return s;
}

}  // namespace

// Exits with 2 when the arguments are wrong, before anything is written, with 1 when at least one
// conversion threw, and with 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: quarvel-make-epub-books OUT_DIR\n";
    return 2;
  }
  const std::filesystem::path out = argv[1];
  // An existing folder is fine, and missing parents are created. A failure throws outside the try
  // block below, so it ends the program before any book is written.
  std::filesystem::create_directories(out);
  int status = 0;
  std::string noDrawing;
  // Made once, before the loop, and shared by the samples that ask for a cover.
  const quarvel::CoverDrawer drawer = quarvel::ModuleCoverDrawer(quarvel::CoverModulePath(), noDrawing);
  // The loop keeps the returned vector alive until it ends. The samples are taken by reference to
  // non-const because their options are filled in here.
  for (Sample& sample : Samples()) {
    if (sample.drawCover) sample.options.drawCover = drawer;
    const std::string book = (out / (sample.name + ".rb")).string();
    const std::string epub = (out / (sample.name + ".epub")).string();
    // The book has to be on disk first, since ConvertBook is given its path and not the writer.
    sample.book.Save(book);
    sample.options.force = true;
    // A fixed value and not the clock, so that the time of the run does not enter the options.
    sample.options.modified = 981173106;
    // The callback refers to the sample that stores it, so it must not be called once the vector
    // is gone, nor be copied along to options that outlive it.
    sample.options.onWarning = [&](const std::string& w) { std::cout << sample.name << ": warning: " << w << "\n"; };
    try {
      quarvel::epub::ConvertBook(book, epub, sample.options);
      std::cout << book << " -> " << epub << "\n";
    } catch (const std::exception& e) {
      // The status stays at 1 from here on, since no later success resets it, and the loop goes on
      // with the next book.
      std::cerr << sample.name << ": " << e.what() << "\n";
      status = 1;
    }
  }
  return status;
}
