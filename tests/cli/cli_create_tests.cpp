// SPDX-License-Identifier: MIT
// quarvel-cli create and meta through the binary: books from the test
// sources and the samples read back by our reader, verified, indexed right
// and holding the source's words in order; what is kept, refused and left
// behind.

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "testing/EpubFile.h"
#include "tests/rbwriter/WrittenBookCheck.h"
#include "tests/support/Cli.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testsupport::Cli;
using testsupport::EpubFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Ends in a slash, so a file name can be added directly.
const std::string kData = std::string(QUARVEL_SOURCE_DIR) + "/tests/data/rbwriter/";

// The text of an HTML or XHTML document's body.
std::string BodyText(const std::string& markup) {
  // The HTML parser is used for XHTML too, as it recovers from faulty markup. The encoding is
  // fixed to UTF-8 whatever the document declares, and NONET keeps the parser off the network.
  htmlDocPtr doc = htmlReadMemory(markup.data(), static_cast<int>(markup.size()), nullptr, "UTF-8",
                                  HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  std::string text;
  if (doc == nullptr) return text;
  // Scripts and styles are no words of the book.
  std::function<void(xmlNode*)> walk = [&](xmlNode* n) {
    // Siblings are taken in the loop and children by recursion, which gives the text in document
    // order. The space before each piece keeps neighbours apart: <p>a</p><p>b</p> yields " a b",
    // not "ab". It also splits a word that has markup inside it.
    for (; n != nullptr; n = n->next) {
      if (n->type == XML_TEXT_NODE && n->content) text += std::string(" ") + reinterpret_cast<const char*>(n->content);
      const std::string name = n->name ? reinterpret_cast<const char*>(n->name) : "";
      if (n->type == XML_ELEMENT_NODE && name != "script" && name != "style" && name != "head") walk(n->children);
    }
  };
  walk(xmlDocGetRootElement(doc));
  xmlFreeDoc(doc);
  return text;
}

// An EPUB's words: its spine's documents in order.
std::vector<std::string> EpubWords(const std::string& path) {
  const EpubFile epub(path);
  std::string opfName;
  // The package document is found by its suffix, since its name differs from one tool to another.
  // If several end in .opf, the last one listed is used.
  for (const std::string& n : epub.Names())
    if (n.size() > 4 && n.substr(n.size() - 4) == ".opf") opfName = n;
  const std::string opf = epub.Data(opfName);
  // Manifest links are relative to the package document: "EPUB/package.opf" gives "EPUB/", and a
  // package document at the top gives an empty folder.
  const std::string folder = opfName.find('/') == std::string::npos ? "" : opfName.substr(0, opfName.rfind('/') + 1);
  std::map<std::string, std::string> hrefs;
  // id and href may stand in either order. With id first the match fills groups 1 and 2, with href
  // first groups 3 and 4 hold href and id; the loop below tells the two apart by whether group 1
  // matched.
  const std::regex item(
      "<item [^>]*?id=\"([^\"]+)\"[^>]*?href=\"([^\"]+)\"|<item [^>]*?href=\"([^\"]+)\"[^>]*?id=\"([^\"]+)\"");
  for (std::sregex_iterator it(opf.begin(), opf.end(), item), end; it != end; ++it)
    hrefs[(*it)[1].matched ? (*it)[1].str() : (*it)[4].str()] = (*it)[1].matched ? (*it)[2].str() : (*it)[3].str();
  std::string text;
  // Reading order comes from the spine, not the manifest, so each idref is looked up in the map
  // built above. The href is used as written, with no percent-decoding.
  const std::regex itemref("<itemref [^>]*?idref=\"([^\"]+)\"");
  for (std::sregex_iterator it(opf.begin(), opf.end(), itemref), end; it != end; ++it)
    text += BodyText(epub.Data(folder + hrefs[(*it)[1].str()])) + " ";
  return testsupport::Words(text);
}

// Keeps what lies between the start and end marker lines. Searching on from 3 past "*** START"
// skips that marker's own stars and finds the ones closing its line: "*** START OF X
// ***\nText\n*** END" leaves "\nText\n". Without an end marker resize() throws, which fails the
// test.
std::vector<std::string> TextWords(const std::string& path) {
  std::string text = ReadFile(path);
  text = text.substr(text.find("***", text.find("*** START") + 3) + 3);
  text.resize(text.find("*** END"));
  return testsupport::Words(text);
}

// A book made from `source` at `book`, read back: sound for verify, its
// pages indexed right, the source's words in order.
void ExpectSoundBook(const std::string& source, const std::string& book, const std::vector<std::string>& words) {
  // --force lets a caller reuse a book's name. ASSERT leaves just this function, so the caller
  // goes on with its next source after a failed creation.
  const auto created = Cli({"create", source, "-o", book, "--force"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, source + " -> " + book + "\n");
  const auto verified = Cli({"verify", book});
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_EQ(testsupport::PageIndexProblems(book), std::vector<std::string>()) << source;
  // FirstMissingWord() gives an empty string when the words were all found in order; otherwise the
  // word it returns appears in the failure message.
  EXPECT_EQ(testsupport::FirstMissingWord(words, testsupport::BookWords(book)), "") << source;
  const BookIndex index = OpenBook(book);
  EXPECT_FALSE(index.Info().title.empty());
  EXPECT_FALSE(index.Info().body.empty());
  EXPECT_FALSE(index.Info().menu.empty());
  // The size stored in the book's header must agree with the real length of the file.
  EXPECT_EQ(index.SizeField(), index.FileSize());
}

TEST(CliCreate, SourcesMadeByOtherTools) {
  TempDir dir;
  for (const char* name : {"lighthouse.epub", "garden.epub"})
    ExpectSoundBook(kData + name, dir / (std::string(name) + ".rb"), EpubWords(kData + name));
  ExpectSoundBook(kData + "lighthouse.html", dir / "html.rb",
                  testsupport::Words(BodyText(ReadFile(kData + "lighthouse.html"))));
  ExpectSoundBook(kData + "voyage.txt", dir / "text.rb", TextWords(kData + "voyage.txt"));

#ifdef QUARVEL_HAVE_PICTURE_MODULE
  // The lantern's picture came through the picture module the program loads
  // from beside itself: no warning that pictures were left out.
  for (const char* name : {"lighthouse.epub.rb", "html.rb"}) {
    const BookIndex index = OpenBook(dir / name);
    const auto& entries = index.Entries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const rb::TocEntry& e) {
      return e.name.ends_with(".png");
    })) << name;
  }
  const auto warned = Cli({"create", kData + "lighthouse.html", "-o", dir / "again.rb"});
  EXPECT_EQ(warned.err.find("picture"), std::string::npos) << warned.err;
#endif
}

#ifdef QUARVEL_HAVE_PICTURE_MODULE
// SVG pictures, which could name any file of the machine or need a GUI's
// fonts, are left out with a warning before anything draws them; the book
// is written, and the file named goes into no book.
TEST(CliCreate, SvgPicturesAreLeftOutBeforeAnythingDrawsThem) {
  TempDir dir;
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"40\" "
      "height=\"40\">";
  WriteFile(dir / "text.svg", svg + "<text x=\"5\" y=\"20\">Tales</text></svg>");
  WriteFile(dir / "peek.svg", svg + "<image width=\"40\" height=\"40\" xlink:href=\"" +
                                  std::string(QUARVEL_SOURCE_DIR) +
                                  "/data/icons/hicolor/48x48/apps/org.quarvel.Quarvel.png\"/></svg>");
  WriteFile(dir / "p.html",
            "<html><head><title>P</title></head><body><p>Hello</p><img src=\"text.svg\">"
            "<img src=\"peek.svg\"></body></html>");
  const auto r = Cli({"create", dir / "p.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"text.svg", "peek.svg"})
    EXPECT_NE(r.err.find("picture \"" + std::string(name) + "\" is not a PNG, GIF or JPEG image; it is left out"),
              std::string::npos)
        << r.err;
  const BookIndex book = OpenBook(dir / "p.rb");
  for (const rb::TocEntry& e : book.Entries()) EXPECT_FALSE(e.name.ends_with(".png")) << e.name;
}
#endif

TEST(CliCreate, TheSamplesEpubs) {
  TempDir dir;
  for (const char* sample : {"sample", "plain"}) {
    const std::string epub = dir / (std::string(sample) + ".epub");
    // The samples are RB books, so they are first converted to EPUB. The expected words are then
    // taken from that EPUB and not from the sample, which keeps losses in convert from being
    // blamed on create.
    ASSERT_EQ(Cli({"convert", std::string(QUARVEL_SOURCE_DIR) + "/samples/" + sample + ".rb", "-o", epub}).status, 0);
    ExpectSoundBook(epub, dir / (std::string(sample) + ".rb"), EpubWords(epub));
  }
}

// Pictures drawn while the pool's workers read ahead: the program ends
// cleanly, every time (Qt's image plugins made on a worker that had ended
// were freed twice at exit, in about every third run).
TEST(CliCreate, PicturesDrawnBesideThePoolEndCleanly) {
  TempDir dir;
  const std::string epub = dir / "plain.epub";
  ASSERT_EQ(Cli({"convert", std::string(QUARVEL_SOURCE_DIR) + "/samples/plain.rb", "-o", epub}).status, 0);
  for (int run = 0; run < 8; ++run) {
    const auto made = Cli({"create", "--jobs", "4", "--force", epub, "-o", dir / "plain.rb"});
    ASSERT_EQ(made.status, 0) << "run " << run << ": " << made.err;
  }
}

TEST(CliCreate, ReportsWritesBesideAndKeepsWhatExists) {
  TempDir dir;
  fs::copy(kData + "voyage.txt", dir / "v.txt");
  fs::copy(kData + "garden.epub", dir / "g.epub");
  const auto json = Cli({"create", "--json", "--jobs", "2", dir / "v.txt", dir / "g.epub"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["summary"]["done"], 2);
  EXPECT_EQ(doc["books"][1]["rb"], dir / "g.rb");
  EXPECT_GT(doc["books"][1]["pages"].get<int>(), 2);
  EXPECT_EQ(doc["books"][1]["warnings"].size(), 1u);  // a link to nowhere
  const std::string first = ReadFile(dir / "g.rb");

  // Kept without --force; the same bytes with it.
  const auto again = Cli({"create", dir / "g.epub"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err,
            "quarvel-cli: " + (dir / "g.epub") + ": \"" + (dir / "g.rb") + "\" already exists (--force replaces it)\n");
  EXPECT_EQ(Cli({"create", "--force", dir / "g.epub"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "g.rb"), first);

  // A text's date from SOURCE_DATE_EPOCH: 2001-09-09.
  ASSERT_EQ(
      testsupport::RunProgram(QUARVEL_CLI, {"create", "--force", dir / "v.txt"}, "", {"SOURCE_DATE_EPOCH=1000000000"})
          .status,
      0);
  EXPECT_EQ(OpenBook(dir / "v.rb").Date().year, 2001);
  EXPECT_EQ(OpenBook(dir / "v.rb").Date().month, 9);
}

TEST(CliCreate, BadSourcesAndOptions) {
  TempDir dir;
  WriteFile(dir / "fake.epub", "just text");
  // The explicit length is needed: the literal begins with a zero byte, and without the 4 the
  // string would be empty.
  WriteFile(dir / "bin.txt", std::string("\0\1\2\3", 4));
  // Starts with the signature of a ZIP entry, followed by zeros. It looks like an archive from its
  // first bytes but has no directory to read.
  WriteFile(dir / "zip.epub", std::string("PK\x03\x04", 4) + std::string(64, '\0'));
  for (const char* name : {"fake.epub", "bin.txt", "zip.epub", "missing.txt"}) {
    const auto r = Cli({"create", dir / name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
  }
  // Nothing was written, no temporary is left.
  size_t files = 0;
  // An .rb file counts 100 and anything else 1. The three sources written above give exactly 3;
  // one book would push the sum to 100 or more, and one temporary with another extension would
  // make it 4.
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.path().extension() != ".rb" ? 1 : 100;
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(Cli({"create", "--encoding", "utf-8", dir / "bin.txt"}).status, 2);
  // Neither text exists, which alone would give status 1. The 2 shows that one output file for two
  // sources is refused before the sources are looked at.
  EXPECT_EQ(Cli({"create", "-o", dir / "x.rb", dir / "a.txt", dir / "b.txt"}).status, 2);
}

// Whatever stands at the output without --force -- a file, a link to
// nowhere -- convert and create refuse it in the same words, and keep it.
TEST(CliCreate, AnOutputThereIsWordedAsConvertWordsIt) {
  TempDir dir;
  testsupport::RbWriter().Compressed("p.html", "<p>x</p>").Save(dir / "book.rb");
  fs::copy(kData + "voyage.txt", dir / "story.txt");
  for (const char* name : {"book.epub", "story.rb", "out.epub", "out.rb"}) WriteFile(dir / name, "mine");
  fs::create_symlink("nowhere", dir / "link.epub");
  fs::create_symlink("nowhere", dir / "link.rb");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string tail = "\" already exists (--force replaces it)\n";
  const Case cases[] = {
      {{"convert", "book.rb"}, "quarvel-cli: book.rb: \"book.epub" + tail},
      {{"create", "story.txt"}, "quarvel-cli: story.txt: \"story.rb" + tail},
      {{"convert", "book.rb", "-o", "out.epub"}, "quarvel-cli: book.rb: \"out.epub" + tail},
      {{"create", "story.txt", "-o", "out.rb"}, "quarvel-cli: story.txt: \"out.rb" + tail},
      {{"convert", "book.rb", "-o", "link.epub"}, "quarvel-cli: book.rb: \"link.epub" + tail},
      {{"create", "story.txt", "-o", "link.rb"}, "quarvel-cli: story.txt: \"link.rb" + tail},
  };
  for (const Case& c : cases) {
    const auto r = testsupport::Cli(c.args, dir.path().string());
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.err, c.err);
  }
  for (const char* name : {"book.epub", "story.rb", "out.epub", "out.rb"}) EXPECT_EQ(ReadFile(dir / name), "mine");
  EXPECT_EQ(fs::read_symlink(dir / "link.rb"), "nowhere");
  EXPECT_EQ(fs::read_symlink(dir / "link.epub"), "nowhere");
}

TEST(CliMeta, PrintsAndRewritesKeepingEveryOtherByte) {
  TempDir dir;
  ASSERT_EQ(Cli({"create", kData + "garden.epub", "-o", dir / "g.rb"}).status, 0);
  const std::string before = ReadFile(dir / "g.rb");
  const auto shown = Cli({"meta", dir / "g.rb"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("TITLE=Notes from a Small Garden\n"), std::string::npos) << shown.out;

  const auto set = Cli({"meta", dir / "g.rb", "--set", "TITLE=Jardin d\xC3\xA9t\xC3\xA9", "--set", "ISBN=123",
                        "--unset", "COMMENT", "--json"});
  ASSERT_EQ(set.status, 0) << set.err;
  const auto doc = nlohmann::json::parse(set.out);
  EXPECT_EQ(doc["info"]["TITLE"], "Jardin d\xC3\xA9t\xC3\xA9");
  EXPECT_FALSE(doc["info"].contains("COMMENT"));
  EXPECT_EQ(Cli({"verify", dir / "g.rb"}).status, 0);
  const BookIndex a = OpenBook(dir / "g.rb");
  // The title was given in UTF-8 and is shown so in the JSON above, but the book stores it in its
  // own encoding, where each C3 A9 is the single byte E9.
  EXPECT_EQ(a.Info().title, "Jardin d\xE9t\xE9");
  // Every entry but the record: the same bytes.
  WriteFile(dir / "old.rb", before);
  // OpenBook() takes a file, so the bytes from before the change were saved under a second name.
  const BookIndex b = OpenBook(dir / "old.rb");
  ASSERT_EQ(a.EntryCount(), b.EntryCount());
  // Entries count from 1, and the loop relies on the info record being entry 1 in a book made by
  // create. A record of another length can move what follows it, so each side uses the offset from
  // its own index.
  for (int32_t i = 2; i <= a.EntryCount(); ++i) {
    const std::string& all = ReadFile(dir / "g.rb");
    EXPECT_EQ(all.substr(a.Entry(i).offset, a.Entry(i).length), before.substr(b.Entry(i).offset, b.Entry(i).length));
  }
}

TEST(CliMeta, RefusesWhatItMustNotChange) {
  TempDir dir;
  WriteFile(dir / "not.rb", "plain text");
  testsupport::RbWriter w;
  w.Info("TITLE=x\n").Stored("a.html", "secret", 1);
  w.Save(dir / "enc.rb");
  ASSERT_EQ(Cli({"create", kData + "voyage.txt", "-o", dir / "v.rb"}).status, 0);
  const std::string v = ReadFile(dir / "v.rb");
  // Cut short: its size field says so, and verify does.
  WriteFile(dir / "cut.rb", v.substr(0, v.size() - 30));
  // Its record lies in the header, where every reader still finds it.
  testsupport::RbWriter header;
  header.Compressed("p.html", "<P>x</P>").EntryAt("b.info", 64, 0, 2);
  header.Save(dir / "header.rb");
  // A record of almost 1 MiB, which a longer title makes too large.
  testsupport::RbWriter big;
  big.Compressed("p.html", "<P>x</P>")
      .Info("TYPE=2\nTITLE=x\nBODY=p.html\nC=" + std::string((1 << 20) - 40, 'c') + "\n");
  big.Save(dir / "big.rb");
  std::map<std::string, std::string> before;
  for (const char* name : {"not.rb", "enc.rb", "v.rb", "cut.rb", "header.rb", "big.rb"})
    before[name] = ReadFile(dir / name);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // in what it says on standard error
  } cases[] = {
      {{"meta", dir / "v.rb", "--set", "title=x"}, 2, "upper-case"},
      {{"meta", dir / "v.rb", "--set", "TITLE"}, 2, "KEY=VALUE"},
      {{"meta", dir / "v.rb", "--set", "TITLE=a\nb"}, 2, "line end"},
      {{"meta", dir / "v.rb", "--unset", "A-B"}, 2, "upper-case"},
      {{"meta", dir / "v.rb", "--set", "A=\xE9"}, 2, "UTF-8"},
      {{"meta", dir / "v.rb", "--encoding", "utf-16", "--set", "A=b"}, 2, "windows-1251"},
      // What the devices need to open the book.
      {{"meta", dir / "v.rb", "--unset", "TYPE"}, 2, "the devices need TYPE to open a book; --force"},
      {{"meta", dir / "v.rb", "--unset", "BODY"}, 2, "the devices need BODY"},
      {{"meta", dir / "v.rb", "--set", "TITLE="}, 2, "may not be empty"},
      {{"meta", dir / "v.rb", "--set", "TITLE= "}, 2, "may not be empty"},
      {{"meta", dir / "v.rb", "--set", "BODY=nothere.html"},
       2,
       ": BODY names \"nothere.html\", which is no page of the book; --force"},
      {{"meta", dir / "v.rb", "--set", "MENUMARK=voyage.hidx"}, 2, "MENUMARK names \"voyage.hidx\""},
      // Books it must not change.
      {{"meta", dir / "not.rb", "--set", "TITLE=x"}, 1, "not an RB book"},
      {{"meta", dir / "enc.rb", "--set", "TITLE=y"}, 1, "encrypted"},
      {{"meta", dir / "cut.rb", "--set", "TITLE=y"}, 1, ": the book is damaged: the header gives the file size as "},
      {{"meta", dir / "header.rb", "--set", "TITLE=y"}, 1, "lies in the header"},
      {{"meta", dir / "header.rb", "--set", "TITLE=y", "--force"}, 1, "lies in the header; the book is left as it is"},
      {{"meta", dir / "big.rb", "--set", "TITLE=" + std::string(64, 't')}, 1, "larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    const auto r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[2] << " " << c.args.back();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  for (const auto& [name, bytes] : before) EXPECT_EQ(ReadFile(dir / name), bytes) << name;
  EXPECT_EQ(fs::directory_iterator(dir.path()) == fs::directory_iterator(), false);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, before.size());  // no temporary left

  // --force goes on, and verify then says what is wrong.
  EXPECT_EQ(Cli({"meta", dir / "enc.rb", "--set", "TITLE=y", "--force"}).status, 0);
  EXPECT_EQ(OpenBook(dir / "enc.rb").Info().title, "y");
  EXPECT_EQ(Cli({"meta", dir / "cut.rb", "--set", "TITLE=y", "--force"}).status, 0);
  EXPECT_NE(Cli({"verify", dir / "cut.rb"}).out.find("the header gives the file size as"), std::string::npos);
  EXPECT_EQ(Cli({"meta", dir / "v.rb", "--set", "BODY=nothere.html", "--unset", "TYPE", "--force"}).status, 0);
  const auto verify = Cli({"verify", dir / "v.rb"});
  EXPECT_EQ(verify.status, 1);
  EXPECT_NE(verify.out.find("BODY names \"nothere.html\", which is no page of the book"), std::string::npos);
  // A change mends what it names: BODY set right again needs no --force.
  EXPECT_EQ(Cli({"meta", dir / "v.rb", "--set", "BODY=voyage.html"}).status, 0);
  EXPECT_EQ(Cli({"verify", dir / "v.rb"}).status, 0);
}

// The record in the book's own code page: the one its first page declares,
// or the one --encoding names. What the code page lacks is written in its
// nearest Latin form, with a warning.
TEST(CliMeta, WritesTheRecordInTheBooksCodePage) {
  TempDir dir;
  const auto cyrillic = [&](const std::string& name) {
    testsupport::RbWriter w;
    w.Compressed("p.html", "<HTML><HEAD><META charset=\"windows-1251\"></HEAD><BODY><P>\xD2\xE5\xEA\xF1\xF2</P></BODY>")
        .Info("COMMENT=Info file for Old\nTYPE=2\nTITLE=Old\nBODY=p.html\n");
    w.Save(dir / name);
    return dir / name;
  };
  const std::string book = cyrillic("ru.rb");
  const auto r = Cli({"meta", book, "--set", "TITLE=\xD0\xA4\xD1\x91\xD0\xB4\xD0\xBE\xD1\x80"});  // Фёдор
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("TITLE=\xD0\xA4\xD1\x91\xD0\xB4\xD0\xBE\xD1\x80\n"), std::string::npos) << r.out;
  const BookIndex ru = OpenBook(book);
  EXPECT_EQ(ru.Info().title, "\xD4\xB8\xE4\xEE\xF0");
  EXPECT_EQ(ru.Info().lines.front(), "COMMENT=Info file for \xD4\xB8\xE4\xEE\xF0");
  EXPECT_EQ(Cli({"verify", book}).status, 0);

  // An emoji and a Latin letter windows-1251 lacks: said, in text and in JSON.
  const auto lacking = Cli({"meta", book, "--set", "AUTHOR=\xC3\xA9mile \xF0\x9F\x98\x80", "--json"});
  ASSERT_EQ(lacking.status, 0) << lacking.err;
  const auto doc = nlohmann::json::parse(lacking.out);
  EXPECT_EQ(doc["info"]["AUTHOR"], "emile ?");
  EXPECT_EQ(doc["encoding"], "windows-1251");
  EXPECT_EQ(doc["warnings"],
            nlohmann::json::array({"2 characters are not in windows-1251 and written in the nearest Latin form"}));
  EXPECT_EQ(Cli({"meta", book, "--set", "GENRE=\xC3\xA9t\xC3\xA9"}).err,
            "quarvel-cli: " + book +
                ": warning: 2 characters are not in windows-1251 and written in the nearest Latin form\n");

  // --encoding says which code page the record is in, whatever the page says.
  const std::string other = cyrillic("latin.rb");
  ASSERT_EQ(Cli({"meta", other, "--encoding", "windows-1252", "--set", "TITLE=Jardin d\xC3\xA9t\xC3\xA9"}).status, 0);
  EXPECT_EQ(OpenBook(other).Info().title, "Jardin d\xE9t\xE9");

  // A record in an encoding meta does not write takes ASCII only.
  testsupport::RbWriter w;
  w.Compressed("p.html", "<HTML><HEAD><META charset=\"iso-8859-2\"></HEAD><BODY><P>x</P></BODY>").Info("TITLE=Old\n");
  w.Save(dir / "pl.rb");
  const std::string pl = ReadFile(dir / "pl.rb");
  const auto refused = Cli({"meta", dir / "pl.rb", "--set",
                            "TITLE=\xC5\x81\xC3\xB3"
                            "d\xC5\xBA"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the information record is in iso-8859-2, into which only ASCII is written; TITLE is not; "
                             "--encoding names the code page to write it in"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadFile(dir / "pl.rb"), pl);
  EXPECT_EQ(Cli({"meta", dir / "pl.rb", "--set", "TITLE=Lodz"}).status, 0);
}

// Replaced, the book keeps its mode, and its owner where the system lets
// it; what killed runs left beside it goes.
TEST(CliMeta, KeepsTheModeAndOwnerAndLeavesNoDebris) {
  TempDir dir;
  ASSERT_EQ(Cli({"create", kData + "voyage.txt", "-o", dir / "v.rb"}).status, 0);
  ASSERT_EQ(::chmod((dir / "v.rb").c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "v.rb").c_str(), 65534, 65534), 0);
  }
  // A run killed with SIGKILL: its whole book under a temporary name.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const std::string debris = ".quarvel-" + std::to_string(ended) + "-0.tmp";
  for (const char* name : {"meta", "create"}) {
    WriteFile(dir / debris, ReadFile(dir / "v.rb"));
    fs::last_write_time(dir / debris, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto r = std::string(name) == "meta" ? Cli({"meta", dir / "v.rb", "--set", "ISBN=1"})
                                               : Cli({"create", kData + "voyage.txt", "-o", dir / "w.rb"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / debris)) << name;
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir / "v.rb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
  }
}

// Runs at once each make their change: none is lost.
TEST(CliMeta, RunsAtOnceTakeTurns) {
  TempDir dir;
  ASSERT_EQ(Cli({"create", kData + "voyage.txt", "-o", dir / "v.rb"}).status, 0);
  std::vector<std::future<testsupport::ProgramResult>> runs;
  for (int i = 0; i < 8; ++i)
    runs.push_back(std::async(std::launch::async, [&, i] {
      return Cli({"meta", dir / "v.rb", "--set", "K" + std::to_string(i) + "=" + std::to_string(i)});
    }));
  for (auto& run : runs) EXPECT_EQ(run.get().status, 0);
  const std::vector<std::string> lines = OpenBook(dir / "v.rb").Info().lines;
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(std::find(lines.begin(), lines.end(), "K" + std::to_string(i) + "=" + std::to_string(i)), lines.end())
        << i;
  EXPECT_EQ(Cli({"verify", dir / "v.rb"}).status, 0);
}

}  // namespace
}  // namespace quarvel
