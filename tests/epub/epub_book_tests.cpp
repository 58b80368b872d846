// SPDX-License-Identifier: MIT
// The conversion of whole books: code pages, metadata, reading order and
// table of contents, images and the cover, encrypted entries, the container
// itself, reproducible output, and the output file's safety.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/WorkerPool.h"
#include "book/Bounded.h"
#include "book/Language.h"
#include "epub/Convert.h"
#include "epub/Zip.h"
#include "readers/RbBook.h"
#include "testing/Pictures.h"
#include "tests/support/EpubTestUtil.h"
#include "tests/support/MessageOf.h"
#include "tests/support/SizedPicture.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testsupport::AllBetween;
using testsupport::Between;
using testsupport::ConvertedBook;
using testsupport::EpubFile;
using testsupport::kFixedTime;
using testsupport::kGif;
using testsupport::kJpeg;
using testsupport::kPng;
using testsupport::MessageOf;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string Page(const std::string& body, const std::string& head = "") {
  return "<html><head>" + head + "</head><body>" + body + "</body></html>";
}

// What `f` fails with: the cause and what it is about.
std::pair<ErrorCause, ErrorSubject> CauseOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQuarvelError& e) {
    return {e.Cause(), e.Subject()};
  }
  ADD_FAILURE() << "no error";
  return {ErrorCause::Other, ErrorSubject::None};
}

using Failure = std::pair<ErrorCause, ErrorSubject>;

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// --- Code pages ------------------------------------------------------------------------------

struct EncodingCase {
  const char* name;
  std::string head;  // the page's head
  std::string text;  // bytes of the paragraph
  std::string option;
  std::string expected;  // UTF-8
};

TEST(Encoding, PagesAreDecodedByOptionDeclarationOrDefault) {
  const EncodingCase cases[] = {
      {"windows-1252 by default", "", "\x93quoted\x94 caf\xE9 \x80", "",
       "\xE2\x80\x9Cquoted\xE2\x80\x9D caf\xC3\xA9 \xE2\x82\xAC"},
      {"a declared charset is honoured",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">", "\xCF\xF0\xE8\xE2\xE5\xF2", "",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"the short form of the declaration", "<meta charset=\"utf-8\">", "caf\xC3\xA9", "", "caf\xC3\xA9"},
      {"latin-1 reads as windows-1252", "<meta charset=iso-8859-1>", "\x93q\x94", "", "\xE2\x80\x9Cq\xE2\x80\x9D"},
      {"the option overrides the declaration", "<meta charset=\"windows-1251\">", "caf\xE9", "iso-8859-1",
       "caf\xC3\xA9"},
      {"the option overrides the default", "", "caf\xC3\xA9", "utf-8", "caf\xC3\xA9"},
      {"an unknown declaration reads as windows-1252", "<meta charset=\"x-nonsense\">", "caf\xE9", "", "caf\xC3\xA9"},
      {"bytes that are not UTF-8 become replacement characters", "<meta charset=utf-8>",
       "a\xFF"
       "b",
       "",
       "a\xEF\xBF\xBD"
       "b"},
      {"undefined windows-1252 bytes are dropped, not shown as boxes", "",
       "a\x81\x8D\x8F\x90\x9D"
       "b",
       "", "<p>ab</p>"},
      {"a byte order mark wins", "",
       "\xEF\xBB\xBF"
       "caf\xC3\xA9",
       "windows-1251", "caf\xC3\xA9"},
      {"a UTF-16 page by its mark", "", std::string("\xFF\xFE<\0p\0>\0c\0\x1C\x20", 12), "", "<p>c\xE2\x80\x9C</p>"},
      {"line ends become LF in a single-byte code page", "", "<pre>a\r\nb\rc\n\r\nd</pre>", "", "a\nb\nc\n\nd"},
      {"and in any other", "<meta charset=utf-8>", "<pre>a\r\nb\rc\n\r\nd</pre>", "", "a\nb\nc\n\nd"},
  };
  for (const EncodingCase& c : cases) {
    SCOPED_TRACE(c.name);
    epub::ConvertOptions options;
    options.encoding = c.option;
    // A byte order mark only counts at the very start of the page.
    const bool marked = StartsWith(c.text, "\xEF\xBB\xBF") || StartsWith(c.text, "\xFF\xFE");
    const std::string page = marked ? c.text : Page("<p>" + c.text + "</p>", c.head);
    const ConvertedBook book(RbWriter().Compressed("page.html", page), options);
    EXPECT_NE(book.epub->Body("EPUB/text/page.xhtml").find(c.expected), std::string::npos)
        << book.epub->Body("EPUB/text/page.xhtml");
  }
}

// A page that declares no charset is read in the book's code page: what
// its first page declares, else its other pages, else the code page of the
// language its record names; so is the record.
TEST(Encoding, PagesThatDeclareNothingTakeTheBooksCodePage) {
  const std::string cp1251 = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">";
  const std::string privet = "\xCF\xF0\xE8\xE2\xE5\xF2";  // windows-1251
  const std::string kPrivet = "Привет";                   // UTF-8
  struct Case {
    const char* name;
    std::string info;
    std::string first, second;  // the pages' heads; both hold privet
    std::string option;
    std::string title;  // dc:title
    std::vector<std::string> warnings;
    std::string expected = "Привет";  // in both pages
  };
  const Case cases[] = {
      {"the record's language names the code page",
       "TITLE=" + privet + "\nTITLE_LANGUAGE=ru\n",
       "",
       "",
       "",
       kPrivet,
       {"no page names its code page; the book is read as windows-1251, the code page of its language (\"ru\")"}},
      {"a page without a declaration reads as the first page declares",
       "TITLE=" + privet + "\n",
       cp1251,
       "",
       "",
       kPrivet,
       {}},
      {"the first page without one reads as another page declares",
       "TITLE=" + privet + "\n",
       "",
       cp1251,
       "",
       kPrivet,
       {"the first page names no code page; the pages that name none are read as windows-1251, as entry 2 "
        "\"b.html\" declares"}},
      {"a declaration wins over the language", "TITLE_LANGUAGE=el\n", cp1251, cp1251, "", "book", {}},
      {"the option wins over the language",
       "TITLE=caf\xE9\nTITLE_LANGUAGE=ru\n",
       "",
       "",
       "windows-1252",
       "caf\xC3\xA9",
       {},
       "\xC3\x8F\xC3\xB0\xC3\xA8\xC3\xA2\xC3\xA5\xC3\xB2"},
      {"a record in UTF-8 stays UTF-8",
       "TITLE=" + kPrivet + "\nTITLE_LANGUAGE=uk\n",
       "",
       "",
       "",
       kPrivet,
       {"no page names its code page; the book is read as windows-1251, the code page of its language (\"uk\")"}},
      {"Serbian in Latin letters is Central European",
       "TITLE_LANGUAGE=sr-Latn\n",
       "",
       "",
       "",
       "book",
       {"no page names its code page; the book is read as windows-1250, the code page of its language "
        "(\"sr-Latn\")"},
       "Ďđčâĺň"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    epub::ConvertOptions options;
    options.encoding = c.option;
    const ConvertedBook book(RbWriter()
                                 .Compressed("a.html", Page("<h1>" + privet + "</h1>", c.first))
                                 .Compressed("b.html", Page("<h1>" + privet + "</h1>", c.second))
                                 .Info("BODY=a.html\n" + c.info),
                             options);
    EXPECT_EQ(Between(book.Opf(), "<dc:title>", "<"), c.title);
    for (const char* page : {"EPUB/text/a.xhtml", "EPUB/text/b.xhtml"})
      EXPECT_NE(book.epub->Body(page).find(c.expected), std::string::npos) << page << book.epub->Body(page);
    EXPECT_NE(book.Nav().find(c.expected), std::string::npos) << book.Nav();
    std::vector<std::string> warnings = book.warnings;
    std::erase_if(warnings,
                  [](const std::string& w) { return w.find("does not name its language") != std::string::npos; });
    EXPECT_EQ(warnings, c.warnings);
  }
}

// Pages that declare different code pages name none for the book: one
// that declares nothing is read as windows-1252.
TEST(Encoding, PagesThatDisagreeNameNoCodePageOfTheBook) {
  const ConvertedBook book(RbWriter()
                               .Compressed("a.html", Page("<p>caf\xE9</p>"))
                               .Compressed("b.html", Page("<p>x</p>", "<meta charset=windows-1251>"))
                               .Compressed("c.html", Page("<p>x</p>", "<meta charset=utf-8>"))
                               .Info("BODY=a.html\n"));
  EXPECT_NE(book.epub->Body("EPUB/text/a.xhtml").find("caf\xC3\xA9"), std::string::npos);
  EXPECT_EQ(book.warnings, std::vector<std::string>{});
}

TEST(Encoding, UnknownDeclarationIsWarnedAbout) {
  const ConvertedBook book(RbWriter().Compressed("page.html", Page("x", "<meta charset=\"x-nonsense\">")));
  EXPECT_EQ(book.warnings,
            std::vector<std::string>{
                "entry 1 \"page.html\" declares the unknown charset \"x-nonsense\"; read as WINDOWS-1252"});
}

TEST(Encoding, BadOptionsAreRefusedBeforeAnyWork) {
  TempDir dir;
  const std::string book = SaveBook(dir, RbWriter().Compressed("p.html", "x"));
  epub::ConvertOptions options;
  options.encoding = "klingon-42";
  const Failure badEncoding{ErrorCause::UnknownEncoding, ErrorSubject::Option};
  EXPECT_EQ(CauseOf([&] { epub::ConvertBook(book, dir / "out.epub", options); }), badEncoding);
  options.encoding = "utf-8//TRANSLIT";
  EXPECT_EQ(CauseOf([&] { epub::ConvertBook(book, dir / "out.epub", options); }), badEncoding);
  options.encoding.clear();
  for (const char* bad : {"english", "e", "en_US", "en-", "en--us", "toolongtag"}) {
    options.language = bad;
    EXPECT_EQ(CauseOf([&] { epub::ConvertBook(book, dir / "out.epub", options); }),
              Failure(ErrorCause::NotALanguage, ErrorSubject::Option))
        << bad;
  }
  EXPECT_FALSE(fs::exists(dir / "out.epub"));
}

// --- Metadata -------------------------------------------------------------------------------

struct MetadataCase {
  const char* name;
  std::string info;                 // the information record; none when empty
  std::string page;                 // the first page
  std::string language;             // --language
  std::vector<std::string> fields;  // elements of the OPF's metadata that must be there, in order
  std::vector<std::string> absent;  // texts that must not be there
};

TEST(Metadata, InformationRecordToPackageFields) {
  const MetadataCase cases[] = {
      {"every field",
       "TITLE=  The Title \r\nAUTHOR=Twain, Mark\r\nPUBLISHER=Pub\nGENRE=Novel\nCOPYRIGHT=(c) 1999 Someone\n"
       "TITLE_LANGUAGE=fr\nISBN=0-306-40615-2\n",
       Page("x"),
       "",
       {"<dc:identifier id=\"book-id\">urn:isbn:0306406152</dc:identifier>", "<dc:title>The Title</dc:title>",
        "<dc:creator id=\"creator\">Mark Twain</dc:creator>",
        "<meta refines=\"#creator\" property=\"file-as\">Twain, Mark</meta>", "<dc:publisher>Pub</dc:publisher>",
        "<dc:subject>Novel</dc:subject>", "<dc:rights>(c) 1999 Someone</dc:rights>", "<dc:language>fr</dc:language>",
        "<meta property=\"dcterms:modified\">2001-02-03T04:05:06Z</meta>"},
       {}},
      {"PUB_NAME after PUBLISHER wins, and a 13-digit ISBN",
       "PUBLISHER=First\nPUB_NAME=Second\nISBN=978-0-306-40615-7\n",
       Page("x"),
       "",
       {"urn:isbn:9780306406157", "<dc:publisher>Second</dc:publisher>"},
       {"First"}},
      {"two authors",
       "AUTHOR=Smith, John & Doe, Jane\n",
       Page("x"),
       "",
       {"<dc:creator id=\"creator\">John Smith</dc:creator>",
        "<meta refines=\"#creator\" property=\"file-as\">Smith, John</meta>",
        "<dc:creator id=\"creator-2\">Jane Doe</dc:creator>",
        "<meta refines=\"#creator-2\" property=\"file-as\">Doe, Jane</meta>"},
       {}},
      {"an author without a comma has no file-as",
       "AUTHOR=Aesop\n",
       Page("x"),
       "",
       {"<dc:creator id=\"creator\">Aesop</dc:creator>"},
       {"file-as"}},
      {"an empty title takes the first page's",
       "TITLE=\r\n",
       Page("x", "<title> Page  Title </title>"),
       "",
       {"<dc:title>Page Title</dc:title>"},
       {}},
      {"without either, the book's file name", "", Page("x"), "", {"<dc:title>book</dc:title>"}, {}},
      {"values decoded like the pages",
       "TITLE=Caf\xE9\nAUTHOR=\x93Q\x94\n",
       Page("x"),
       "",
       {"<dc:title>Caf\xC3\xA9</dc:title>", "<dc:creator id=\"creator\">\xE2\x80\x9CQ\xE2\x80\x9D</dc:creator>"},
       {}},
      {"the option's language wins",
       "TITLE_LANGUAGE=fr\n",
       Page("x"),
       "pt-BR",
       {"<dc:language>pt-BR</dc:language>"},
       {}},
      {"no language: en", "", Page("x"), "", {"<dc:language>en</dc:language>"}, {}},
      {"an invalid ISBN: an identifier from the book's bytes",
       "ISBN=12345\n",
       Page("x"),
       "",
       {"<dc:identifier id=\"book-id\">urn:uuid:"},
       {"urn:isbn"}},
      {"markup in values is text",
       "TITLE=<b>A & B</b>\n",
       Page("x"),
       "",
       {"<dc:title>&lt;b&gt;A &amp; B&lt;/b&gt;</dc:title>"},
       {}},
  };
  for (const MetadataCase& c : cases) {
    SCOPED_TRACE(c.name);
    RbWriter w;
    w.Compressed("page.html", c.page);
    if (!c.info.empty()) w.Info(c.info);
    epub::ConvertOptions options;
    options.language = c.language;
    const ConvertedBook book(w, options);
    const std::string metadata = Between(book.Opf(), "<metadata", "</metadata>");
    size_t at = 0;
    for (const std::string& f : c.fields) {
      const size_t found = metadata.find(f, at);
      EXPECT_NE(found, std::string::npos) << f << "\n" << metadata;
      if (found != std::string::npos) at = found;
    }
    for (const std::string& a : c.absent) EXPECT_EQ(metadata.find(a), std::string::npos) << a << "\n" << metadata;
    // The NCX names the same identifier.
    EXPECT_NE(book.epub->Data("EPUB/toc.ncx").find(Between(metadata, "<dc:identifier id=\"book-id\">", "<")),
              std::string::npos);
  }
}

TEST(Metadata, InvalidLanguageAndIsbnAreWarnedAbout) {
  const ConvertedBook book(RbWriter().Compressed("p.html", Page("x")).Info("TITLE_LANGUAGE=Klingon\nISBN=12345\n"));
  EXPECT_EQ(book.warnings,
            (std::vector<std::string>{"TITLE_LANGUAGE \"Klingon\" is not a language tag; the book is marked as \"en\"",
                                      "ISBN \"12345\" is not a valid ISBN; the identifier is made from the book"}));
}

// A book that does not name its language is marked with the one its code
// page is most written in, with a warning, where one dominates; its
// navigation speaks the book's language.
TEST(Metadata, LanguageFromTheCodePageAndNavigationInIt) {
  struct Case {
    const char* name;
    std::string info;
    std::string page;
    std::string encoding;  // --encoding
    std::string language;  // dc:language
    std::vector<std::string> warnings;
    std::vector<std::string> navTexts;  // the headings and landmarks
  };
  const Case cases[] = {
      {"windows-1251 asked for",
       "TITLE=\xCA\xED\xE8\xE3\xE0\n",
       "<H1>\xC3\xEB\xE0\xE2\xE0</H1>",
       "windows-1251",
       "ru",
       {"the book does not name its language; it is marked as \"ru\", the language most written in its code page "
        "(windows-1251)"},
       {"<h1>Содержание</h1>", "<h1>Ориентиры</h1>", ">Начало</a>"}},
      {"Greek declared by the page",
       "",
       "<HTML><HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1253\"></HEAD>"
       "<BODY><P>\xE1</P></BODY></HTML>",
       "",
       "el",
       {"the book does not name its language; it is marked as \"el\", the language most written in its code page "
        "(windows-1253)"},
       {"<h1>Περιεχόμενα</h1>"}},
      {"a Western code page says nothing", "", "<P>x</P>", "", "en", {}, {"<h1>Contents</h1>", ">Start</a>"}},
      {"a Central European one guesses nothing, and says so",
       "",
       "<P>x</P>",
       "windows-1250",
       "en",
       {"the book does not name its language; it is marked as \"en\", though its code page (windows-1250) serves "
        "Central European languages"},
       {"<h1>Contents</h1>"}},
      {"the record's language wins over the code page",
       "TITLE_LANGUAGE=bg\n",
       "<P>x</P>",
       "windows-1251",
       "bg",
       {},
       {"<h1>Съдържание</h1>"}},
      {"an invalid record language falls back to the guess",
       "TITLE_LANGUAGE=Cyrillic\n",
       "<P>x</P>",
       "koi8-r",
       "ru",
       {"TITLE_LANGUAGE \"Cyrillic\" is not a language tag; the book is marked as \"ru\""},
       {"<h1>Содержание</h1>"}},
      {"French named",
       "TITLE_LANGUAGE=fr-CA\n",
       "<P>x</P>",
       "",
       "fr-CA",
       {},
       {"<h1>Table des matières</h1>", ">Début</a>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RbWriter w;
    w.Compressed("page.html", c.page);
    if (!c.info.empty()) w.Info(c.info);
    epub::ConvertOptions options;
    options.encoding = c.encoding;
    const ConvertedBook book(w, options);
    EXPECT_EQ(Between(book.Opf(), "<dc:language>", "<"), c.language);
    EXPECT_EQ(book.warnings, c.warnings);
    for (const std::string& text : c.navTexts)
      EXPECT_NE(book.Nav().find(text), std::string::npos) << text << book.Nav();
    EXPECT_NE(book.Nav().find("xml:lang=\"" + c.language + "\""), std::string::npos);
  }
}

// A title or an author of megabytes would be copied into every document:
// each value is held to a few kilobytes, cut between characters, with a
// warning.
TEST(Metadata, LongValuesAreCutShortWithAWarning) {
  // Its 4093rd byte begins a character of two.
  const std::string longTitle = std::string(book::kMaxValueBytes - 4, 'T') + "\xE9" + std::string(50000, 'U');
  const ConvertedBook book(RbWriter()
                               .Compressed("p.html", Page("<p>x</p>"))
                               .Compressed("q.html", Page("<p>y</p>", "<title>" + std::string(9000, 'P') + "</title>"))
                               .Info("TITLE=" + longTitle + "\nAUTHOR=" + std::string(20000, 'A') + "\nPUBLISHER=" +
                                     std::string(4096, 'B') + "\nGENRE=" + std::string(4097, 'G') + "\n"));
  const std::string cut = std::string(book::kMaxValueBytes - 4, 'T') + "\xE2\x80\xA6";  // and an ellipsis
  EXPECT_EQ(Between(book.Opf(), "<dc:title>", "<"), cut);
  EXPECT_EQ(Between(book.Opf(), "<dc:creator id=\"creator\">", "<").size(), book::kMaxValueBytes);
  EXPECT_EQ(Between(book.Opf(), "<dc:publisher>", "<"), std::string(4096, 'B'));
  EXPECT_EQ(Between(book.Opf(), "<dc:subject>", "<").size(), book::kMaxValueBytes);
  // A page without a title of its own takes the book's; one of its own is
  // held as well.
  EXPECT_EQ(Between(book.epub->Data("EPUB/text/p.xhtml"), "<title>", "<"), cut);
  EXPECT_EQ(Between(book.epub->Data("EPUB/text/q.xhtml"), "<title>", "<").size(), book::kMaxValueBytes);
  EXPECT_EQ(Between(book.Nav(), "<title>", "<"), cut);
  EXPECT_EQ(book.warnings,
            (std::vector<std::string>{"the book's title is longer than 4096 bytes; it is cut short there",
                                      "the book's author is longer than 4096 bytes; it is cut short there",
                                      "the book's subject is longer than 4096 bytes; it is cut short there"}));
}

// Hebrew and Arabic read from right to left: their pages, the navigation
// and the spine say so, whether the record, the option or the code page
// names the language.
TEST(Metadata, RightToLeftLanguagesHaveTheirDirection) {
  const struct {
    const char* name;
    std::string info, head, language;
    bool rtl;
  } cases[] = {
      {"the record's", "TITLE_LANGUAGE=he\n", "", "", true},
      {"the option's", "", "", "ar", true},
      {"the code page's", "", "<meta charset=windows-1256>", "", true},
      {"in Latin letters", "TITLE_LANGUAGE=ar-Latn\n", "", "", false},
      {"English", "TITLE_LANGUAGE=en\n", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    epub::ConvertOptions options;
    options.language = c.language;
    const ConvertedBook book(RbWriter().Compressed("p.html", Page("<p>x</p>", c.head)).Info(c.info), options);
    const std::string html = Between(book.epub->Data("EPUB/text/p.xhtml"), "<html", ">");
    EXPECT_EQ(html.find("dir=\"rtl\"") != std::string::npos, c.rtl) << html;
    EXPECT_EQ(Between(book.Nav(), "<html", ">").find("dir=\"rtl\"") != std::string::npos, c.rtl);
    EXPECT_EQ(Between(book.Opf(), "<spine", ">").find("page-progression-direction=\"rtl\"") != std::string::npos,
              c.rtl);
  }
}

TEST(Metadata, WordsOfCodePagesAndLanguages) {
  EXPECT_EQ(book::LanguageOfCodePage("WINDOWS-1251"), "ru");
  EXPECT_EQ(book::LanguageOfCodePage("big5"), "zh-Hant");
  EXPECT_EQ(book::LanguageOfCodePage("windows-1252"), "");
  EXPECT_EQ(book::LanguageOfCodePage(""), "");
  const std::pair<const char*, const char*> codePages[] = {
      {"ru", "WINDOWS-1251"},
      {"BG", "WINDOWS-1251"},
      {"sr", "WINDOWS-1251"},
      {"sr-Latn", "WINDOWS-1250"},
      {"pl", "WINDOWS-1250"},
      {"el-GR", "WINDOWS-1253"},
      {"he", "WINDOWS-1255"},
      {"lt", "WINDOWS-1257"},
      {"zh-TW", "BIG5"},
      {"zh-Hans", "GBK"},
      {"en", ""},
      {"fr-CA", ""},
      {"", ""},
      {"ru_RU", ""},
  };
  for (const auto& [tag, codePage] : codePages) EXPECT_EQ(book::CodePageOfLanguage(tag), codePage) << tag;
  EXPECT_EQ(book::RegionOfCodePage("WINDOWS-1250"), "Central European");
  EXPECT_EQ(book::RegionOfCodePage("windows-1257"), "Baltic");
  EXPECT_EQ(book::RegionOfCodePage("windows-1252"), "");
  for (const char* rtl : {"he", "ar-EG", "fa", "ur", "yi", "az-Arab"}) EXPECT_TRUE(book::IsRightToLeft(rtl)) << rtl;
  for (const char* ltr : {"en", "ru", "ku-Latn", "ar-Latn", "", "arabic"})
    EXPECT_FALSE(book::IsRightToLeft(ltr)) << ltr;
  EXPECT_STREQ(book::NavigationWordsFor("zh-TW").contents, "目錄");
  EXPECT_STREQ(book::NavigationWordsFor("zh").contents, "目录");
  EXPECT_STREQ(book::NavigationWordsFor("PT-br").contents, "Índice");
  EXPECT_STREQ(book::NavigationWordsFor("tlh").contents, "Contents");
  EXPECT_STREQ(book::NavigationWordsFor("").landmarks, "Landmarks");
}

TEST(Metadata, ModifiedFromTheHeaderDateElseAFixedOne) {
  {
    const ConvertedBook book(RbWriter().Compressed("p.html", "x").Date(1999, 12, 31), {}, true);
    EXPECT_EQ(Between(book.Opf(), "dcterms:modified\">", "<"), "1999-12-31T00:00:00Z");
  }
  // Without a date of its own, a copy of a book made at another time gives
  // the same bytes.
  for (const auto& [y, m, d] : {std::tuple{1999, 2, 30}, {0, 0, 0}, {2150, 1, 1}, {1999, 13, 1}}) {
    SCOPED_TRACE(std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d));
    TempDir dir;
    const std::string path = SaveBook(dir, RbWriter().Compressed("p.html", "x").Date(y, m, d));
    std::vector<std::string> written;
    for (int days : {400, 3}) {
      fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
      epub::ConvertOptions options;
      options.force = true;
      epub::ConvertBook(path, dir / "b.epub", options);
      written.push_back(testsupport::ReadFile(dir / "b.epub"));
    }
    EXPECT_EQ(written[0], written[1]);
    EXPECT_EQ(Between(EpubFile(dir / "b.epub").Data("EPUB/package.opf"), "dcterms:modified\">", "<"),
              "2000-01-01T00:00:00Z");
  }
}

// --- Reading order and table of contents -------------------------------------------------------

std::vector<std::string> Spine(const ConvertedBook& book) {
  std::vector<std::string> pages;
  for (const std::string& idref : AllBetween(Between(book.Opf(), "<spine", "</spine>"), "idref=\"", "\""))
    pages.push_back(idref);
  return pages;
}

std::vector<std::string> NavLinks(const ConvertedBook& book) {
  const std::string toc = Between(book.Nav(), "epub:type=\"toc\"", "</nav>");
  std::vector<std::string> links;
  for (const std::string& a : AllBetween(toc, "<a href=\"", "</a>")) {
    const size_t q = a.find("\">");
    links.push_back(a.substr(0, q) + " " + a.substr(q + 2));
  }
  return links;
}

TEST(ReadingOrder, BodyPageThenItsLinksThenTheRestInTocOrder) {
  RbWriter w;
  w.Compressed("a.html", Page("<h1>A</h1>"))
      .Compressed("b.html", Page("<h1>B</h1>"))
      .Compressed("start.html",
                  Page("<a href=\"d.html\">D</a> <a href=\"http://x.org/\">x</a> <a href=\"b.html#top\">B</a> "
                       "<a href=\"d.html\">again</a> <a href=\"start.html\">self</a>"))
      .Compressed("c.htm", Page("<h1>C</h1>"))
      .Compressed("d.HTML", Page("<h1>D</h1>"))
      .Info("BODY=start.html\n");
  const ConvertedBook book(w);
  EXPECT_EQ(Spine(book), (std::vector<std::string>{"p-start", "p-d", "p-b", "p-a", "p-c"}));
}

TEST(ReadingOrder, WithoutABodyPageTheTocOrder) {
  for (const std::string& info : {std::string(), std::string("BODY=missing.html\n")}) {
    RbWriter w;
    w.Compressed("z.html", Page("<a href=\"a.html\">a</a>")).Compressed("a.html", Page("a"));
    if (!info.empty()) w.Info(info);
    EXPECT_EQ(Spine(ConvertedBook(w)), (std::vector<std::string>{"p-z", "p-a"}));
  }
}

TEST(TableOfContents, ChosenFromMenuBodyLinksHeadingsOrPages) {
  const std::string chapters = "<a href=\"one.html\">First</a><a href=\"two.html#s\">Second</a>";
  struct TocCase {
    const char* name;
    RbWriter book;
    std::vector<std::string> nav;
  };
  std::vector<TocCase> cases;
  cases.push_back({"the page MENUMARK names; headings of the pages it does not name where they come",
                   std::move(RbWriter()
                                 .Compressed("start.html", Page(chapters))
                                 .Compressed("one.html", Page("<h1>One</h1>"))
                                 .Compressed("two.html", Page("<h2 id=s>Two</h2>"))
                                 .Compressed("menu.html", Page("<a href=\"two.html\">Only two</a>"))
                                 .Info("BODY=start.html\nMENUMARK=menu.html\n")),
                   {"text/one.xhtml#h-1 One", "text/two.xhtml Only two", "text/two.xhtml#s Two"}});
  cases.push_back(
      {"a menu's links in reading order, whatever order it lists them in",
       std::move(RbWriter()
                     .Compressed("menu.html", Page("<a href=\"two.html#b\">2b</a><a href=\"two.html\">2</a>"
                                                   "<a href=\"one.html\">1</a><a href=\"two.html#a\">2a</a>"))
                     .Compressed("one.html", Page("x"))
                     .Compressed("two.html", Page("<p id=a>a</p><p id=b>b</p>"))
                     .Info("MENUMARK=menu.html\n")),
       {"text/one.xhtml 1", "text/two.xhtml 2", "text/two.xhtml#a 2a", "text/two.xhtml#b 2b"}});
  cases.push_back({"MENUMARK=1 marks the body page",
                   std::move(RbWriter()
                                 .Compressed("start.html", Page("<a href=\"one.html\">Just one</a>"))
                                 .Compressed("one.html", Page("<h1>One</h1>"))
                                 .Info("BODY=start.html\nMENUMARK=1\n")),
                   {"text/one.xhtml Just one", "text/one.xhtml#h-1 One"}});
  cases.push_back({"a list of links on the body page",
                   std::move(RbWriter()
                                 .Compressed("start.html", Page(chapters + "<a href=\"one.html\">dup</a>"))
                                 .Compressed("one.html", Page("<h1>One</h1>"))
                                 .Compressed("two.html", Page("<h2 id=s>Two</h2>"))
                                 .Info("BODY=start.html\n")),
                   {"text/one.xhtml First", "text/one.xhtml#h-1 One", "text/two.xhtml#s Second"}});
  cases.push_back({"the headings, nested",
                   std::move(RbWriter()
                                 .Compressed("one.html", Page("<h2>Volume</h2><h3>Chapter</h3><h4>no</h4>"))
                                 .Compressed("two.html", Page("<h2 id=x>Volume 2</h2>"))),
                   {"text/one.xhtml#h-1 Volume", "text/one.xhtml#h-2 Chapter", "text/two.xhtml#x Volume 2"}});
  cases.push_back({"one entry per page, by title or first heading or the book's title",
                   std::move(RbWriter()
                                 .Compressed("one.html", Page("<h5>Small</h5>", "<title>Title One</title>"))
                                 .Compressed("two.html", Page("<h4>Heading Two</h4>"))
                                 .Compressed("three.html", Page("text"))),
                   {"text/one.xhtml Title One", "text/two.xhtml Heading Two", "text/three.xhtml Title One"}});
  for (const TocCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvertedBook book(c.book);
    EXPECT_EQ(NavLinks(book), c.nav);
    EXPECT_EQ(AllBetween(book.epub->Data("EPUB/toc.ncx"), "<content src=\"", "\""), [&] {
      std::vector<std::string> hrefs;
      for (const std::string& l : c.nav) hrefs.push_back(l.substr(0, l.find(' ')));
      return hrefs;
    }());
  }
}

TEST(TableOfContents, NestedHeadingsNestInNavAndNcx) {
  const ConvertedBook book(RbWriter().Compressed("p.html", Page("<h1>A</h1><h2>A1</h2><h3>A1a</h3><h1>B</h1>")));
  const std::string nav = book.Nav();
  EXPECT_NE(nav.find("A</a>\n          <ol>"), std::string::npos) << nav;
  EXPECT_EQ(Between(book.epub->Data("EPUB/toc.ncx"), "dtb:depth\" content=\"", "\""), "3");
}

// --- Images -----------------------------------------------------------------------------------------

TEST(Images, BytesUnchangedTypeFromContentNameToMatch) {
  RbWriter w;
  w.Compressed("p.html", Page("<img src=\"a.gif\"><img src=\"b.jpg\"><img src=\"c.bmp\"><img src=\"a.gif\">"))
      .Stored("a.gif", kPng)
      .Compressed("b.jpg", kJpeg)
      .Stored("c.bmp", kGif);
  const ConvertedBook book(w);
  EXPECT_EQ(book.epub->Data("EPUB/images/a.png"), kPng);
  EXPECT_EQ(book.epub->Data("EPUB/images/b.jpg"), kJpeg);
  EXPECT_EQ(book.epub->Data("EPUB/images/c.gif"), kGif);
  EXPECT_EQ(AllBetween(book.epub->Body("EPUB/text/p.xhtml"), "src=\"", "\""),
            (std::vector<std::string>{"../images/a.png", "../images/b.jpg", "../images/c.gif", "../images/a.png"}));
  EXPECT_NE(book.Opf().find("href=\"images/a.png\" media-type=\"image/png\""), std::string::npos);
  EXPECT_NE(book.Opf().find("href=\"images/b.jpg\" media-type=\"image/jpeg\""), std::string::npos);
}

// RocketPublisher books name .gif and .jpg files that are PNG images stored
// under .png names; a reference resolves as the image fix resolves it.
TEST(Images, ReferencesResolveAsTheImageFixDoes) {
  struct FixCase {
    const char* name;
    const char* generator;
    std::string page;
    std::vector<std::string> entries;  // names; each entry's bytes are a PNG's followed by its name
    std::vector<std::string> shown;    // the entries the page's images show, in order
  };
  const FixCase cases[] = {
      {"a .gif reference to a .png entry", "RocketPublisher 2", "<img src=\"pic.gif\">", {"pic.png"}, {"pic.png"}},
      {"the fix's name before the name written, in its books",
       "RocketPublisher",
       "<img src=\"pic.gif\">",
       {"pic.gif", "pic.png"},
       {"pic.png"}},
      {"the name written first in other books", "Other", "<img src=\"pic.gif\">", {"pic.gif", "pic.png"}, {"pic.gif"}},
      {"other books fall back on the fix's name", "Other", "<img src=\"pic.jpeg\">", {"pic.png"}, {"pic.png"}},
      {"the extension length carries from one reference to the next",
       "RocketPublisher",
       "<img src=\"x.jpeg\"><img src=\"a..gif\">",
       {"x.png", "a.png", "a..png"},
       {"x.png", "a.png"}},
  };
  for (const FixCase& c : cases) {
    SCOPED_TRACE(c.name);
    RbWriter w;
    w.Compressed("p.html", Page(c.page)).Info(std::string("GENERATOR=") + c.generator + "\n");
    for (const std::string& name : c.entries) w.Stored(name, kPng + name);
    const ConvertedBook book(w);
    std::vector<std::string> shown;
    for (const std::string& src : AllBetween(book.epub->Body("EPUB/text/p.xhtml"), "src=\"../", "\""))
      shown.push_back(book.epub->Data("EPUB/" + src).substr(kPng.size()));
    EXPECT_EQ(shown, c.shown) << book.epub->Body("EPUB/text/p.xhtml");
  }
}

TEST(Images, CoverIsTheFirstUsableLeadingPictureOfTheFirstPage) {
  const std::string two = testsupport::SizedPicture(150, 200, "jpg");
  RbWriter w;
  w.Compressed("start.html",
               Page("<img src=\"none.gif\"><img src=\"text.gif\"><img src=\"two.jpg\"><img src=\"one.gif\">"))
      .Compressed("other.html", Page("<img src=\"one.gif\">"))
      .Stored("one.gif", kGif)
      .Stored("two.jpg", two)
      .Stored("text.gif", "not a picture")
      .Info("BODY=start.html\n");
  const ConvertedBook book(w);
  EXPECT_NE(
      book.Opf().find(
          "<item id=\"img-two.jpg\" href=\"images/two.jpg\" media-type=\"image/jpeg\" properties=\"cover-image\"/>"),
      std::string::npos)
      << book.Opf();
  EXPECT_NE(book.Opf().find("<meta name=\"cover\" content=\"img-two.jpg\"/>"), std::string::npos);
  EXPECT_EQ(book.warnings,
            std::vector<std::string>{"entry 5 \"text.gif\" is not a PNG, GIF or JPEG image; it is left out"});

  const epub::Publication publication = epub::PlanPublication(book.bookPath);
  ASSERT_EQ(publication.ReadingOrder().size(), 2u);
  const auto& rb = dynamic_cast<readers::RbBook&>(publication.Book());
  EXPECT_EQ(rb.EntryOf(publication.ReadingOrder()[0].chapter), 1);
  EXPECT_EQ(rb.EntryOf(publication.ReadingOrder()[1].chapter), 2);
  const std::optional<epub::CoverImage> cover = publication.Cover();
  ASSERT_TRUE(cover);
  EXPECT_EQ(cover->picture, 4);
  EXPECT_EQ(cover->bytes, two);
  EXPECT_EQ(cover->mediaType, "image/jpeg");
}

TEST(Images, NoCoverWhenTheFirstPageHasNoImage) {
  const ConvertedBook book(RbWriter()
                               .Compressed("a.html", Page("text"))
                               .Compressed("b.html", Page("<img src=p.gif>"))
                               .Stored("p.gif", kGif));
  EXPECT_EQ(book.Opf().find("cover"), std::string::npos);
  EXPECT_FALSE(epub::PlanPublication(book.bookPath).Cover());
}

// A book without a picture for its cover gets the one its painter draws,
// marked as the cover; a book with one, or a painter that fails, none.
TEST(Images, ABookWithoutACoverGetsTheOneItsPainterDraws) {
  const std::string drawn = testsupport::SizedPng(150, 200);
  const struct {
    const char* name;
    RbWriter book;
    std::string painted;  // what the painter gives
    bool drawnCover;
    int calls;
  } cases[] = {
      {"no picture for a cover", std::move(RbWriter().Compressed("a.html", Page("text"))), drawn, true, 1},
      {"a cover of its own",
       std::move(RbWriter().Compressed("a.html", Page("text")).Stored("cover.png", testsupport::SizedPng(300, 400))),
       drawn, false, 0},
      {"a painter that gives nothing", std::move(RbWriter().Compressed("a.html", Page("text"))), "", false, 1},
      {"a painter that gives no PNG", std::move(RbWriter().Compressed("a.html", Page("text"))), kGif, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    epub::ConvertOptions options;
    options.drawCover = [&](const std::string& title, const std::string& authors) {
      asked.push_back(title + " / " + authors);
      return c.painted;
    };
    RbWriter w = c.book;
    const ConvertedBook book(w.Info("TITLE=The Book\nAUTHOR=Smith, John & Doe, Jane\n"), options);
    EXPECT_EQ(asked, std::vector<std::string>(c.calls, "The Book / John Smith & Jane Doe"));
    const std::string item =
        "<item id=\"img-cover.drawn.png\" href=\"images/cover.drawn.png\" media-type=\"image/png\" "
        "properties=\"cover-image\"/>";
    EXPECT_EQ(book.Opf().find(item) != std::string::npos, c.drawnCover) << book.Opf();
    EXPECT_EQ(book.epub->Has("EPUB/images/cover.drawn.png"), c.drawnCover);
    if (c.drawnCover) {
      EXPECT_EQ(book.epub->Data("EPUB/images/cover.drawn.png"), drawn);
    }
    EXPECT_EQ(book.Opf().find("cover") != std::string::npos, c.drawnCover || c.calls == 0);
  }
}

// A reading system lays out a book's first content document before it
// shows anything: one larger than a few pages opens after a title page.
TEST(TitlePage, AFirstDocumentOfManyPagesComesAfterATitlePage) {
  const std::string paragraphs = [] {
    std::string text;
    for (int i = 0; i < 600; ++i) text += "<p>It was the best of times, it was the worst of times, it was the age.</p>";
    return text;
  }();
  const struct {
    const char* name;
    std::string first;
    bool painter;
    bool titlePage;
    std::string shows;  // on the title page
  } cases[] = {
      {"with the drawn cover", paragraphs, true, true,
       "<img src=\"../images/cover.drawn.png\" alt=\"The Book, John Smith\"/>"},
      {"without a cover: title and author", paragraphs, false, true, "<h1>The Book</h1>\n    <p>John Smith</p>"},
      {"a short first page needs none", "<p>short</p>", true, false, ""},
      {"nor one whose first part is short", "<p>short</p><hr new-page>" + paragraphs, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    epub::ConvertOptions options;
    if (c.painter)
      options.drawCover = [](const std::string&, const std::string&) { return testsupport::SizedPng(3, 4); };
    const ConvertedBook book(RbWriter()
                                 .Compressed("first.html", Page(c.first))
                                 .Compressed("second.html", Page("<p>x</p>"))
                                 .Info("TITLE=The Book\nAUTHOR=Smith, John\nBODY=first.html\n"),
                             options);
    const std::vector<std::string> spine = Spine(book);
    ASSERT_FALSE(spine.empty());
    EXPECT_EQ(spine.front() == "p-title.page", c.titlePage);
    EXPECT_EQ(book.epub->Has("EPUB/text/title.page.xhtml"), c.titlePage);
    if (c.titlePage) {
      const std::string page = book.epub->Data("EPUB/text/title.page.xhtml");
      EXPECT_NE(page.find(c.shows), std::string::npos) << page;
      EXPECT_NE(page.find("<title>The Book</title>"), std::string::npos);
      // The text still begins where it did.
      EXPECT_NE(Between(book.Nav(), "epub:type=\"bodymatter\"", ">").find("text/first.xhtml"), std::string::npos);
    }
  }
}

// A picture goes into the EPUB only when it decodes whole and its size is
// one a reader can hold; otherwise its place shows its ALT text.
TEST(Images, DamagedAndHugePicturesAreLeftOutWithTheirAltText) {
  const auto flipped = [](std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
    return bytes;
  };
  // The size fields of the headers claim 65535 x 65535 and 28672 x 28672
  // pixels.
  std::string hugeGif = kGif;
  hugeGif.replace(6, 4, "\xFF\xFF\xFF\xFF");
  std::string hugeJpeg = kJpeg;
  const size_t sof = hugeJpeg.find("\xFF\xC0");
  hugeJpeg.replace(sof + 5, 4, std::string("\x70\x00\x70\x00", 4));
  struct PictureCase {
    const char* name;
    const char* file;
    std::string bytes;
    const char* why;
  };
  const PictureCase cases[] = {
      {"a PNG with a damaged chunk", "a.png", flipped(kPng, 20), "is damaged: it does not decode"},
      {"a PNG cut short", "b.png", kPng.substr(0, 60), "is damaged: it does not decode"},
      {"a GIF with damaged picture data", "c.gif", flipped(kGif, 38), "is damaged: it does not decode"},
      {"a JPEG with damaged entropy data", "d.jpg", kJpeg.substr(0, kJpeg.size() - 6),
       "is damaged: it does not decode"},
      {"a GIF that claims too many pixels", "e.gif", hugeGif, "has more pixels than a reader can hold"},
      {"a JPEG that claims too many pixels", "f.jpg", hugeJpeg, "has more pixels than a reader can hold"},
  };
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    RbWriter w;
    w.Compressed("p.html", Page(std::string("<p>a<img src=\"") + c.file + "\" alt=\"[gone]\">b<img src=\"" + c.file +
                                "\">c<img src=\"ok.gif\" alt=\"ok\"></p>"))
        .Stored(c.file, c.bytes)
        .Stored("ok.gif", kGif);
    const ConvertedBook book(w);
    EXPECT_EQ(book.epub->Body("EPUB/text/p.xhtml"), "<p>a[gone]bc<img src=\"../images/ok.gif\" alt=\"ok\"/></p>");
    EXPECT_EQ(book.warnings, std::vector<std::string>{std::string("entry 2 \"") + c.file + "\" " + c.why +
                                                      "; the picture is left out"});
    EXPECT_EQ(book.Opf().find(c.file), std::string::npos);
    EXPECT_FALSE(epub::PlanPublication(book.bookPath).Cover());
  }
}

// --- Accessibility ---------------------------------------------------------------------------------

std::vector<std::string> AccessMeta(const std::string& opf, const std::string& property) {
  return AllBetween(opf, "<meta property=\"" + property + "\">", "</meta>");
}

TEST(Accessibility, MetadataSaysWhatTheBookOffersAndNothingMore) {
  struct AccessCase {
    const char* name;
    std::string page;
    std::vector<std::string> modes, sufficient, features;
    std::string summaryPart;
  };
  const AccessCase cases[] = {
      {"text only, no headings",
       "<p>text</p>",
       {"textual"},
       {"textual"},
       {"tableOfContents", "readingOrder"},
       "The book has no pictures."},
      {"headings and described pictures",
       "<h1>One</h1><p><img src=\"a.png\" alt=\"A map\"></p><h2>Two</h2>",
       {"textual", "visual"},
       {"textual", "textual,visual"},
       {"tableOfContents", "readingOrder", "structuralNavigation", "alternativeText"},
       "Every picture has a text alternative or is marked as decoration."},
      {"a rule drawn by a picture is decoration",
       "<p>text</p><img src=\"a.png\" width=300 height=2>",
       {"textual"},
       {"textual"},
       {"tableOfContents", "readingOrder", "alternativeText"},
       "Every picture has a text alternative"},
      {"pictures without a text alternative are counted",
       "<h1>One</h1><img src=\"a.png\" width=200 height=100><img src=\"a.png\" alt=\"A map\">"
       "<img src=\"a.png\" width=50 height=60>",
       {"textual", "visual"},
       {"textual,visual"},
       {"tableOfContents", "readingOrder", "structuralNavigation"},
       "2 pictures of 3 came without a text alternative in the original book"},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvertedBook book(RbWriter().Compressed("p.html", Page(c.page)).Stored("a.png", kPng));
    const std::string& opf = book.Opf();
    EXPECT_EQ(AccessMeta(opf, "schema:accessMode"), c.modes);
    EXPECT_EQ(AccessMeta(opf, "schema:accessModeSufficient"), c.sufficient);
    EXPECT_EQ(AccessMeta(opf, "schema:accessibilityFeature"), c.features);
    EXPECT_EQ(AccessMeta(opf, "schema:accessibilityHazard"), std::vector<std::string>{"none"});
    const std::vector<std::string> summary = AccessMeta(opf, "schema:accessibilitySummary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].find(c.summaryPart), std::string::npos) << summary[0];
    EXPECT_EQ(opf.find("conformsTo"), std::string::npos);
    // Every picture has an alt attribute, empty where the book gave none.
    const std::string body = book.epub->Body("EPUB/text/p.xhtml");
    EXPECT_EQ(AllBetween(body, "<img ", "/>").size(), AllBetween(body, " alt=\"", "\"").size());
  }
}

TEST(Accessibility, TheTableOfContentsIsMarkedAsOne) {
  const ConvertedBook book(RbWriter().Compressed("p.html", Page("<h1>a</h1><h1>b</h1>")));
  EXPECT_NE(book.Nav().find("<nav epub:type=\"toc\" role=\"doc-toc\" id=\"toc\">"), std::string::npos) << book.Nav();
}

// --- Pages beyond the bounds of a page -------------------------------------------------------------

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// Markup whose cost would grow faster than the page loses what lies beyond
// a bound, with one warning; its text stays.
TEST(HostilePages, MarkupBeyondTheBoundsIsDroppedAndTheTextKept) {
  std::string attributes = "<p";
  for (int i = 0; i < 100000; ++i) attributes += " a" + std::to_string(i) + "=\"v\"";
  attributes += " id=\"last\">many attributes</p><p>after</p>";
  std::string tiny;
  for (int i = 0; i < 150000; ++i) tiny += "<b>x</b>";
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "<div>";
  deep += "deep<p>after the depth</p>";
  struct BoundCase {
    const char* name;
    std::string page;
    std::string warning;
    std::vector<std::pair<std::string, size_t>> counts;  // text in the page's body, how often
  };
  // The page around the markup opens HTML, HEAD and BODY.
  const BoundCase cases[] = {
      {"one element with 100000 attributes",
       attributes,
       "entry 1 \"p.html\" has elements with more than 64 attributes; 99937 attributes are left out",
       {{"many attributes", 1}, {"<p>after</p>", 1}, {"id=\"last\"", 0}}},
      {"150000 tiny elements",
       tiny,
       "entry 1 \"p.html\" has more elements than its share (100000) of the 600000 a book keeps; 100009 tags are "
       "left out, and so are those beyond the share of any other page; their text is kept",
       {{"x", 150000}, {"<b>", 99997}}},
      {"elements nested 1000 deep",
       deep,
       "entry 1 \"p.html\" nests elements more than 200 deep; 803 tags are left out, their text kept",
       {{"deep", 1}, {"after the depth", 1}}},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ConvertedBook book(RbWriter().Compressed("p.html", Page(c.page)));
    EXPECT_EQ(book.warnings, std::vector<std::string>{c.warning});
    const std::string body = book.epub->Body("EPUB/text/p.xhtml");
    for (const auto& [text, n] : c.counts) EXPECT_EQ(Count(body, text), n) << text;
  }
}

// The pages of a book share its elements: pages each within the bound of a
// page lose what lies beyond their share of the book's, with one warning for
// the book; their text stays.
TEST(HostilePages, PagesShareTheBooksElements) {
  std::string tiny;
  for (int i = 0; i < 90000; ++i) tiny += "<b>x</b>";
  RbWriter w;
  for (int i = 0; i < 7; ++i) w.Compressed("p" + std::to_string(i) + ".html", Page(tiny));
  const ConvertedBook book(w);
  ASSERT_EQ(book.warnings.size(), 1u);
  EXPECT_EQ(book.warnings[0].rfind("entry 1 \"p0.html\" has more elements than its share (85714) of the 600000", 0), 0u)
      << book.warnings[0];
  for (int i = 0; i < 7; ++i) {
    const std::string body = book.epub->Body("EPUB/text/p" + std::to_string(i) + ".xhtml");
    EXPECT_EQ(Count(body, "x"), 90000u);
    EXPECT_GT(Count(body, "<b>"), 85000u);
    EXPECT_LE(Count(body, "<b>"), 85714u);
  }
}

// The BODY page, read first to plan the reading order, keeps the share of
// elements it keeps whenever it is read: the same markup, the same ids and
// parts, in the plan and in the page written.
TEST(HostilePages, TheBodyPageHasItsShareFromTheStart) {
  std::string tiny;
  for (int i = 0; i < 90000; ++i) tiny += "<b>x</b>";
  RbWriter w;
  for (int i = 0; i < 7; ++i) w.Compressed("p" + std::to_string(i) + ".html", Page(tiny));
  w.Info("BODY=p3.html\n");
  const ConvertedBook book(w);
  ASSERT_EQ(book.warnings.size(), 1u);
  EXPECT_EQ(book.warnings[0].rfind("entry 4 \"p3.html\" has more elements than its share (85714) of the 600000", 0), 0u)
      << book.warnings[0];
  EXPECT_LE(Count(book.epub->Body("EPUB/text/p3.xhtml"), "<b>"), 85714u);
}

// --- Encrypted entries -----------------------------------------------------------------------------

TEST(Encrypted, EntriesAreLeftOutAndNamedInWarnings) {
  RbWriter w;
  w.Compressed("open.html",
               Page("<a href=\"locked.html\">l</a><img src=\"locked.gif\" alt=\"pic\"><img src=\"ok.gif\">"))
      .Stored("locked.html", "<p>secret</p>", 1)
      .Raw("locked2.htm", "x", 9)
      .Stored("locked.gif", kGif, 1)
      .Stored("ok.gif", kGif)
      .Stored("index.hidx", "x", 3);  // encrypted, but never part of an EPUB: no warning
  const ConvertedBook book(w);
  EXPECT_EQ(book.warnings, (std::vector<std::string>{"entry 2 \"locked.html\" is encrypted; the page is left out",
                                                     "entry 3 \"locked2.htm\" is encrypted; the page is left out",
                                                     "entry 4 \"locked.gif\" is encrypted; the image is left out"}));
  EXPECT_EQ(book.epub->Body("EPUB/text/open.xhtml"), "<a>l</a>pic<img src=\"../images/ok.gif\" alt=\"\"/>");
  EXPECT_EQ(book.epub->Names(),
            (std::vector<std::string>{"mimetype", "META-INF/container.xml", "EPUB/package.opf", "EPUB/nav.xhtml",
                                      "EPUB/toc.ncx", "EPUB/style.css", "EPUB/text/open.xhtml", "EPUB/images/ok.gif"}));
}

TEST(Encrypted, NoReadablePageIsAnError) {
  const std::pair<const char*, RbWriter> cases[] = {
      {"all encrypted", std::move(RbWriter().Stored("a.html", "x", 1).Stored("b.htm", "y", 9))},
      {"no page at all", std::move(RbWriter().Stored("a.txt", "x").Stored("p.gif", kGif))},
  };
  for (const auto& [name, w] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string path = SaveBook(dir, w);
    EXPECT_EQ(CauseOf([&] { epub::ConvertBook(path, dir / "b.epub"); }),
              Failure(ErrorCause::NothingToRead, ErrorSubject::Book));
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"book.rb"});
  }
}

// --- The container --------------------------------------------------------------------------------

TEST(Container, MimetypeFirstStoredWithoutExtraFieldThenFixedOrder) {
  RbWriter w;
  w.Compressed("b.html", Page("<img src=z.gif>"))
      .Compressed("a.html", Page("<img src=y.gif><img src=z.gif>"))
      .Stored("y.gif", kGif)
      .Stored("z.gif", kGif);
  const ConvertedBook book(w);
  const auto& members = book.epub->Members();
  ASSERT_FALSE(members.empty());
  EXPECT_EQ(members[0].name, "mimetype");
  EXPECT_EQ(members[0].data, "application/epub+zip");
  EXPECT_FALSE(members[0].compressed);
  EXPECT_EQ(members[0].extraFieldBytes, 0u);
  EXPECT_EQ(book.epub->Names(),
            (std::vector<std::string>{"mimetype", "META-INF/container.xml", "EPUB/package.opf", "EPUB/nav.xhtml",
                                      "EPUB/toc.ncx", "EPUB/style.css", "EPUB/text/b.xhtml", "EPUB/text/a.xhtml",
                                      "EPUB/images/z.gif", "EPUB/images/y.gif"}));
  EXPECT_NE(book.epub->Data("META-INF/container.xml").find("full-path=\"EPUB/package.opf\""), std::string::npos);
}

TEST(Container, MembersAreDatedInMsDosForm) {
  struct DateCase {
    int64_t seconds;
    unsigned year, month, day, hour, minute, second;
  };
  const DateCase cases[] = {
      {kFixedTime, 2001, 2, 3, 4, 5, 6},
      {0, 1980, 1, 1, 0, 0, 0},                      // before 1980: its first day
      {int64_t{1} << 40, 2107, 12, 31, 23, 59, 58},  // after 2107: its last second
      {4102444799, 2099, 12, 31, 23, 59, 58},        // odd seconds round down
  };
  for (const DateCase& c : cases) {
    const epub::DosTime t = epub::ToDosTime(c.seconds);
    const unsigned date = t.date, time = t.time;
    EXPECT_EQ(std::vector<unsigned>(
                  {(date >> 9) + 1980, (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2}),
              std::vector<unsigned>({c.year, c.month, c.day, c.hour, c.minute, c.second}))
        << c.seconds;
  }
}

TEST(Container, NamesAreSafeAndUnique) {
  RbWriter w;
  w.Compressed("My Page!.html", Page("<img src=\"My Page!.gif\">"))
      .Compressed("my_page_.htm", Page("x"))
      .Compressed("\xE9t\xE9.html", Page("x"))
      .Compressed(".html", Page("x"))
      .Stored("My Page!.gif", kGif);
  const ConvertedBook book(w);
  EXPECT_EQ(book.epub->Names(),
            (std::vector<std::string>{"mimetype", "META-INF/container.xml", "EPUB/package.opf", "EPUB/nav.xhtml",
                                      "EPUB/toc.ncx", "EPUB/style.css", "EPUB/text/My_Page_.xhtml",
                                      "EPUB/text/my_page_-2.xhtml", "EPUB/text/_t_.xhtml", "EPUB/text/page.xhtml",
                                      "EPUB/images/My_Page_.gif"}));
}

// --- Reproducible output ----------------------------------------------------------------------------

RbWriter RichBook() {
  RbWriter w;
  w.Compressed("index.html", Page("<h1>T</h1><font color=red face=Arial>x</font><img src=p.gif><a href=b.html#z>b</a>"))
      .Compressed("b.html", Page("<a name=z>z</a><hr width=30%>"))
      .Stored("p.gif", kGif)
      .Info("TITLE=Same\nAUTHOR=Doe, Jane\nBODY=index.html\n")
      .Date(2002, 3, 4);
  return w;
}

TEST(Reproducible, SameBookSameBytesWhereverAndWhenever) {
  TempDir dir;
  fs::create_directories(dir.path() / "elsewhere");
  const std::string first = SaveBook(dir, RichBook(), "a.rb");
  const std::string copy = (dir.path() / "elsewhere" / "copy.rb").string();
  fs::copy_file(first, copy);
  epub::ConvertBook(first, dir / "one.epub");
  // Another path, another working directory, another time zone and locale.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path() / "elsewhere");
  const char* tz = std::getenv("TZ");
  const std::string savedTz = tz ? tz : "";
  setenv("TZ", "Pacific/Kiritimati", 1);
  tzset();
  std::setlocale(LC_ALL, "C.UTF-8");
  epub::ConvertBook("copy.rb", "two.epub");
  if (tz)
    setenv("TZ", savedTz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  std::setlocale(LC_ALL, "C");
  fs::current_path(cwd);
  EXPECT_EQ(ReadFile(dir / "one.epub"), ReadFile(dir.path() / "elsewhere" / "two.epub"));
}

// Pages read ahead and compressed on workers, the plan's pages parsed on
// them: the same EPUB and the same warnings in the same order, with no
// workers or with many, the warnings in the order a reading in order meets
// the pages.
TEST(ReproducibleOnWorkers, SameBytesAndWarningsWhateverThePool) {
  TempDir dir;
  RbWriter w;
  std::string index = "<h1>Contents</h1>";
  for (int i = 1; i <= 24; ++i) {
    const std::string name = "c" + std::to_string(i) + ".html";
    index += "<a href=" + name + ">Chapter " + std::to_string(i) + "</a><br>";
    // Every third page declares a charset nobody knows: a warning of its own.
    const std::string head = i % 3 == 0 ? "<meta charset=x-unknown-" + std::to_string(i) + ">" : "";
    w.Compressed(name, Page("<h2>Chapter " + std::to_string(i) + "</h2><p>" + std::string(2000, 'a' + i % 26) +
                                "</p><img src=p.gif><a href=c" + std::to_string(i % 24 + 1) + ".html>next</a>",
                            head));
  }
  w.Compressed("index.html", Page(index)).Stored("p.gif", kGif).Info("TITLE=Workers\nBODY=index.html\n");
  const std::string book = SaveBook(dir, w, "w.rb");
  struct Run {
    std::string bytes;
    std::vector<std::string> warnings;
  };
  const auto convert = [&](std::shared_ptr<WorkerPool> pool, const std::string& name) {
    Run run;
    epub::ConvertOptions options;
    options.pool = std::move(pool);
    options.force = true;
    options.onWarning = [&run](const std::string& w) { run.warnings.push_back(w); };
    epub::ConvertBook(book, dir / name, options);
    run.bytes = ReadFile(dir / name);
    return run;
  };
  const Run alone = convert(nullptr, "alone.epub");
  ASSERT_EQ(alone.warnings.size(), 8u);
  EXPECT_NE(alone.warnings.front().find("x-unknown-3"), std::string::npos) << alone.warnings.front();
  for (int threads : {0, 1, 3, 8}) {
    const Run pooled = convert(std::make_shared<WorkerPool>(threads), "pooled.epub");
    EXPECT_TRUE(pooled.bytes == alone.bytes) << threads << " workers";
    EXPECT_EQ(pooled.warnings, alone.warnings) << threads << " workers";
  }
}

TEST(Reproducible, DifferentBooksDifferentIdentifiers) {
  const ConvertedBook a(RbWriter().Compressed("p.html", Page("a")));
  const ConvertedBook b(RbWriter().Compressed("p.html", Page("b")));
  const std::string idA = Between(a.Opf(), "<dc:identifier id=\"book-id\">", "<");
  EXPECT_EQ(idA.substr(0, 9), "urn:uuid:");
  EXPECT_EQ(idA[9 + 14], '5');  // version 5
  EXPECT_NE(idA, Between(b.Opf(), "<dc:identifier id=\"book-id\">", "<"));
}

// --- The output file -------------------------------------------------------------------------------

TEST(Output, AnExistingFileIsReplacedOnlyWhenForced) {
  TempDir dir;
  const std::string book = SaveBook(dir, RichBook());
  WriteFile(dir / "out.epub", "mine");
  EXPECT_EQ(CauseOf([&] { epub::ConvertBook(book, dir / "out.epub"); }),
            Failure(ErrorCause::Exists, ErrorSubject::Output));
  EXPECT_EQ(ReadFile(dir / "out.epub"), "mine");
  epub::ConvertOptions force;
  force.force = true;
  epub::ConvertBook(book, dir / "out.epub", force);
  EXPECT_EQ(EpubFile(dir / "out.epub").Names().front(), "mimetype");
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"book.rb", "out.epub"}));
}

TEST(Output, NeverTheBookItself) {
  TempDir dir;
  const std::string book = SaveBook(dir, RichBook());
  const std::string before = ReadFile(book);
  epub::ConvertOptions force;
  force.force = true;
  EXPECT_EQ(CauseOf([&] { epub::ConvertBook(book, book, force); }),
            Failure(ErrorCause::OutputIsInput, ErrorSubject::Output));
  EXPECT_EQ(ReadFile(book), before);
}

// Whatever fails, nothing is left: no output, no temporary file.
TEST(Output, AFailureLeavesNothingBehind) {
  const std::string whole = RichBook().Build();
  struct FailCase {
    const char* name;
    std::string bytes;
  };
  const FailCase cases[] = {
      {"truncated in its pages", whole.substr(0, whole.size() - 120)},
      {"a corrupt page", RbWriter().Raw("p.html", testsupport::CompressedEntryBytes(1, 10, {"not zlib"}), 8).Build()},
      {"not an RB book", "PK\x03\x04 not a book"},
      {"empty", ""},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteFile(dir / "book.rb", c.bytes);
    EXPECT_THROW(epub::ConvertBook(dir / "book.rb", dir / "book.epub"), EQuarvelError);
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"book.rb"});
  }
  TempDir dir;
  const std::string book = SaveBook(dir, RichBook());
  fs::create_directory(dir.path() / "ro");
  fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  if (access((dir.path() / "ro").c_str(), W_OK) != 0) {  // root may write anywhere
    EXPECT_THROW(epub::ConvertBook(book, (dir.path() / "ro" / "b.epub").string()), EFCreateError);
    EXPECT_TRUE(fs::is_empty(dir.path() / "ro"));
  }
}

// Entries may share their data: every entry read counts for what it holds,
// so a small book whose images all share 16 MiB of data is refused at the
// limit of a conversion's content, and leaves nothing behind.
TEST(Output, SharedDataCountsForEveryEntryThatReadsIt) {
  std::vector<std::string> pages(4096, testsupport::ZlibCompress(std::string(4096, 'a')));
  pages[0] = testsupport::ZlibCompress(kGif + std::string(4096 - kGif.size(), 'a'));
  const std::string image = testsupport::CompressedEntryBytes(4096, 4096 * 4096, pages);
  std::string body;
  for (int k = 0; k < 20; ++k) body += "<img src=\"i" + std::to_string(k) + ".gif\">";
  const std::string page = Page(body);
  RbWriter w;
  w.Stored("index.html", page).Raw("i0.gif", image, 8);
  for (int k = 1; k < 20; ++k)
    w.EntryAt("i" + std::to_string(k) + ".gif", static_cast<int32_t>(image.size()),
              RbWriter::DataStart(21) + static_cast<int32_t>(page.size()), 8);
  TempDir dir;
  const std::string book = SaveBook(dir, w);
  try {
    epub::ConvertBook(book, dir / "book.epub");
    ADD_FAILURE() << "converted";
  } catch (const EQuarvelError& e) {
    EXPECT_EQ(e.Cause(), ErrorCause::TooMuch);
    EXPECT_EQ(e.Message(), "the content exceeds the 128 MiB a book may hold");
  }
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"book.rb"});
}

// The book is opened once: another book renamed over its path while the
// conversion runs (here at the first warning, which comes before any page
// is read) is not read, and the EPUB is that of the book first opened.
TEST(Output, ABookReplacedMeanwhileIsNotRead) {
  const auto make = [](const std::string& word) {
    return RbWriter()
        .Stored("x.html", Page("secret"), 9)
        .Compressed("p1.html", Page("<h1>" + word + " one</h1>"))
        .Compressed("p2.html", Page("<p>" + word + " two</p><img src=\"i.gif\">"))
        .Stored("i.gif", kGif + word)
        .Info("TITLE=" + word + "\n");
  };
  TempDir dir;
  const std::string book = SaveBook(dir, make("First"), "book.rb");
  SaveBook(dir, make("Other"), "other.rb");
  epub::ConvertOptions options;
  options.modified = testsupport::kFixedTime;
  epub::ConvertBook(book, dir / "expected.epub", options);
  bool replaced = false;
  options.onWarning = [&](const std::string&) {
    if (!replaced) fs::rename(dir / "other.rb", book);
    replaced = true;
  };
  epub::ConvertBook(book, dir / "book.epub", options);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(ReadFile(dir / "book.epub"), ReadFile(dir / "expected.epub"));
}

TEST(Output, ErrorsOfTheBookAreOneLine) {
  TempDir dir;
  WriteFile(dir / "x.rb", "not a book");
  const auto convert = [&] { epub::ConvertBook(dir / "x.rb", dir / "x.epub"); };
  // The probe's own failure, for a front end to word; not the words of the
  // window's reader component.
  EXPECT_EQ(CauseOf(convert), Failure(ErrorCause::NotABook, ErrorSubject::Book));
  try {
    convert();
  } catch (const EProbeError& e) {
    EXPECT_EQ(e.Failure().problem, ProbeProblem::NotABook);
    EXPECT_EQ(e.Failure().header, "not a ");
    EXPECT_EQ(e.Message().find('\n'), std::string::npos);
  }
  EXPECT_THROW(epub::ConvertBook(dir / "missing.rb", dir / "m.epub"), EFOpenError);
}

}  // namespace
}  // namespace quarvel
