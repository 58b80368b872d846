// SPDX-License-Identifier: MIT
// quarvel-cli create and meta through the binary: books from the test
// sources and the samples read back by our reader, verified, indexed right
// and holding the source's words in order; what is kept, refused and left
// behind.

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>

#include <algorithm>
#include <functional>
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

const std::string kData = std::string(QUARVEL_SOURCE_DIR) + "/tests/data/rbwriter/";

// The text of an HTML or XHTML document's body.
std::string BodyText(const std::string& markup) {
  htmlDocPtr doc = htmlReadMemory(markup.data(), static_cast<int>(markup.size()), nullptr, "UTF-8",
                                  HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  std::string text;
  if (doc == nullptr) return text;
  // Scripts and styles are no words of the book.
  std::function<void(xmlNode*)> walk = [&](xmlNode* n) {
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
  for (const std::string& n : epub.Names())
    if (n.size() > 4 && n.substr(n.size() - 4) == ".opf") opfName = n;
  const std::string opf = epub.Data(opfName);
  const std::string folder = opfName.find('/') == std::string::npos ? "" : opfName.substr(0, opfName.rfind('/') + 1);
  std::map<std::string, std::string> hrefs;
  const std::regex item(
      "<item [^>]*?id=\"([^\"]+)\"[^>]*?href=\"([^\"]+)\"|<item [^>]*?href=\"([^\"]+)\"[^>]*?id=\"([^\"]+)\"");
  for (std::sregex_iterator it(opf.begin(), opf.end(), item), end; it != end; ++it)
    hrefs[(*it)[1].matched ? (*it)[1].str() : (*it)[4].str()] = (*it)[1].matched ? (*it)[2].str() : (*it)[3].str();
  std::string text;
  const std::regex itemref("<itemref [^>]*?idref=\"([^\"]+)\"");
  for (std::sregex_iterator it(opf.begin(), opf.end(), itemref), end; it != end; ++it)
    text += BodyText(epub.Data(folder + hrefs[(*it)[1].str()])) + " ";
  return testsupport::Words(text);
}

std::vector<std::string> TextWords(const std::string& path) {
  std::string text = ReadFile(path);
  text = text.substr(text.find("***", text.find("*** START") + 3) + 3);
  text.resize(text.find("*** END"));
  return testsupport::Words(text);
}

// A book made from `source` at `book`, read back: sound for verify, its
// pages indexed right, the source's words in order.
void ExpectSoundBook(const std::string& source, const std::string& book, const std::vector<std::string>& words) {
  const auto created = Cli({"create", source, "-o", book, "--force"});
  ASSERT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, source + " -> " + book + "\n");
  const auto verified = Cli({"verify", book});
  EXPECT_EQ(verified.status, 0) << verified.out;
  EXPECT_EQ(testsupport::PageIndexProblems(book), std::vector<std::string>()) << source;
  EXPECT_EQ(testsupport::FirstMissingWord(words, testsupport::BookWords(book)), "") << source;
  const BookIndex index = OpenBook(book);
  EXPECT_FALSE(index.Info().title.empty());
  EXPECT_FALSE(index.Info().body.empty());
  EXPECT_FALSE(index.Info().menu.empty());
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

TEST(CliCreate, TheSamplesEpubs) {
  TempDir dir;
  for (const char* sample : {"sample", "plain"}) {
    const std::string epub = dir / (std::string(sample) + ".epub");
    ASSERT_EQ(Cli({"convert", std::string(QUARVEL_SOURCE_DIR) + "/samples/" + sample + ".rb", "-o", epub}).status, 0);
    ExpectSoundBook(epub, dir / (std::string(sample) + ".rb"), EpubWords(epub));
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
  WriteFile(dir / "bin.txt", std::string("\0\1\2\3", 4));
  WriteFile(dir / "zip.epub", std::string("PK\x03\x04", 4) + std::string(64, '\0'));
  for (const char* name : {"fake.epub", "bin.txt", "zip.epub", "missing.txt"}) {
    const auto r = Cli({"create", dir / name});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
  }
  // Nothing was written, no temporary is left.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.path().extension() != ".rb" ? 1 : 100;
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(Cli({"create", "--encoding", "utf-8", dir / "bin.txt"}).status, 2);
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
  EXPECT_EQ(a.Info().title, "Jardin d\xE9t\xE9");
  // Every entry but the record: the same bytes.
  WriteFile(dir / "old.rb", before);
  const BookIndex b = OpenBook(dir / "old.rb");
  ASSERT_EQ(a.EntryCount(), b.EntryCount());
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
  const std::string v = ReadFile(dir / "v.rb"), enc = ReadFile(dir / "enc.rb");
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"meta", dir / "v.rb", "--set", "title=x"}, 2},    {{"meta", dir / "v.rb", "--set", "TITLE"}, 2},
      {{"meta", dir / "v.rb", "--set", "TITLE=a\nb"}, 2}, {{"meta", dir / "v.rb", "--unset", "A-B"}, 2},
      {{"meta", dir / "not.rb", "--set", "TITLE=x"}, 1},  {{"meta", dir / "enc.rb", "--set", "TITLE=y"}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Cli(c.args).status, c.status) << c.args[2] << " " << c.args.back();
  EXPECT_EQ(Cli({"meta", dir / "enc.rb", "--set", "TITLE=y"}).err,
            "quarvel-cli: " + (dir / "enc.rb") +
                ": the book has encrypted entries, which its device may check against the information record; "
                "--force changes it all the same\n");
  EXPECT_EQ(ReadFile(dir / "v.rb"), v);
  EXPECT_EQ(ReadFile(dir / "not.rb"), "plain text");
  EXPECT_EQ(ReadFile(dir / "enc.rb"), enc);
  EXPECT_EQ(Cli({"meta", dir / "enc.rb", "--set", "TITLE=y", "--force"}).status, 0);
  EXPECT_EQ(OpenBook(dir / "enc.rb").Info().title, "y");
}

}  // namespace
}  // namespace quarvel
