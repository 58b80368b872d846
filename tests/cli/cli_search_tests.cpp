// SPDX-License-Identifier: MIT
// quarvel-cli search through its binary: the hit lines and exit statuses a
// person and a script see, the index in the cache folder that makes a second
// search read nothing, and an index that cannot be kept or trusted.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/Cli.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::RunProgram;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::WriteFile;

RbWriter Book(const std::string& title, const std::vector<std::string>& pages) {
  RbWriter w;
  w.Info("TITLE=" + title + "\nBODY=p1.html\n");
  for (size_t i = 0; i < pages.size(); ++i)
    w.Compressed("p" + std::to_string(i + 1) + ".html", "<HTML><BODY>" + pages[i] + "</BODY></HTML>");
  return w;
}

// A library of two books and a search with its own cache folder.
class CliSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "lib" / "sub");
    fables =
        SaveBook(dir, Book("Fables", {"<H1>The Fox</H1><P>A fox saw sour grapes.</P>", "<H1>Crow</H1><P>cheese</P>"}),
                 "lib/fables.rb");
    tales = SaveBook(dir, Book("Tales", {"<P>Le caf\xE9 du renard.</P>"}), "lib/sub/tales.rb");
    WriteFile(dir / "lib/script.rb", "puts 'a Ruby script'\n");
  }
  ProgramResult Search(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"search"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(QUARVEL_CLI, all, "", {"XDG_CACHE_HOME=" + cache()});
  }
  std::string cache() const { return dir / "cache"; }
  nlohmann::json Summary(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.push_back("--json");
    const ProgramResult r = Search(all);
    return nlohmann::json::parse(r.out)["summary"];
  }

  TempDir dir;
  std::string fables, tales;
};

TEST_F(CliSearch, HitLinesAndExitStatus) {
  const std::string lib = dir / "lib";
  ProgramResult r = Search({"fox GRAPES", lib, "-r"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, fables + ": Fables: The Fox: The Fox A fox saw sour grapes.\n");
  // Accents and case folded; the match marked in colour when asked.
  r = Search({"CAFE", lib, "-r", "--color", "always"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, tales + ": Tales: Tales: Le \x1b[01;31mcaf\xC3\xA9\x1b[0m du renard.\n");
  // Nothing found: 1, as grep; nothing to search for: a usage error.
  r = Search({"absent", lib, "-r"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  r = Search({"\"\" **", lib, "-r"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("nothing to search for"), std::string::npos) << r.err;
  EXPECT_EQ(Search({"fox", lib, "--color", "sometimes"}).status, 2);
  // A directory without -r, as for every command.
  r = Search({"fox", lib});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("give -r"), std::string::npos) << r.err;
}

TEST_F(CliSearch, SecondSearchReadsNothingAndTheIndexAloneServes) {
  const std::string lib = dir / "lib";
  EXPECT_EQ(Summary({"fox", lib, "-r"})["read"], 2);
  const nlohmann::json second = Summary({"fox", lib, "-r"});
  EXPECT_EQ(second["read"], 0);
  EXPECT_EQ(second["unchanged"], 2);
  EXPECT_TRUE(fs::is_regular_file(cache() + "/quarvel/index.sqlite"));
  // Without books: those the index holds.
  ProgramResult r = Search({"renard"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, tales + ": Tales: Tales: Le caf\xC3\xA9 du renard.\n");
  // Deleting the index loses nothing.
  fs::remove_all(cache());
  r = Search({"renard"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(Search({"renard", lib, "-r"}).status, 0);
}

TEST_F(CliSearch, JsonDocument) {
  const ProgramResult r = Search({"sour gr*", fables, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["query"], "sour gr*");
  ASSERT_EQ(doc["hits"].size(), 1u);
  const nlohmann::json& hit = doc["hits"][0];
  EXPECT_EQ(hit["book"], fables);
  EXPECT_EQ(hit["title"], "Fables");
  EXPECT_EQ(hit["chapter"], "The Fox");
  EXPECT_EQ(hit["chapter_index"], 0);
  EXPECT_EQ(hit["entry"], 2);
  EXPECT_EQ(hit["snippet"], "The Fox A fox saw sour grapes.");
  EXPECT_EQ(hit["matches"], nlohmann::json::array({"sour", "grapes"}));
  EXPECT_EQ(doc["failed"], nlohmann::json::array());
  EXPECT_EQ(doc["summary"]["books"], 1);
  EXPECT_EQ(doc["summary"]["hits"], 1);
}

TEST_F(CliSearch, BookThatFailsIsReportedAndTheOthersSearched) {
  const std::string bad = dir / "lib/bad.rb";
  WriteFile(bad, std::string("\xB0\x0C\xB0\x0C", 4) + "cut short");
  for (int run = 0; run < 2; ++run) {  // the second from the index
    const ProgramResult r = Search({"cheese", dir / "lib", "-r"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fables + ": Fables: Crow: Crow cheese\n");
    EXPECT_EQ(r.err.rfind("quarvel-cli: " + bad + ": ", 0), 0u) << r.err;
  }
}

TEST_F(CliSearch, IndexThatCannotBeKeptOrTrusted) {
  // A link where the database should be: not followed, the search goes on
  // without an index.
  const std::string target = dir / "target";
  WriteFile(target, "kept as it is");
  fs::create_directories(cache() + "/quarvel");
  fs::create_symlink(target, cache() + "/quarvel/index.sqlite");
  ProgramResult r = Search({"cheese", fables});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fables + ": Fables: Crow: Crow cheese\n");
  EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("searching without it"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(target), "kept as it is");
  // A damaged file is made again.
  fs::remove(cache() + "/quarvel/index.sqlite");
  WriteFile(cache() + "/quarvel/index.sqlite", std::string(8192, '\x7F'));
  r = Search({"cheese", fables});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Summary({"cheese", fables})["read"], 0);
}

TEST_F(CliSearch, TwoSearchesAtOnce) {
  for (int i = 0; i < 40; ++i)
    SaveBook(dir, Book("B", {"<P>many " + testsupport::Pattern(2000, i) + "</P>"}),
             "lib/b" + std::to_string(i) + ".rb");
  const std::string one = "env XDG_CACHE_HOME=" + cache() + " " + QUARVEL_CLI + " search many -r " + (dir / "lib") +
                          " -j 2 --json >" + (dir / "out");
  const ProgramResult r = RunProgram("/bin/sh", {"-c", one + "1 & " + one + "2 & wait %1 && wait %2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* n : {"1", "2"})
    EXPECT_EQ(nlohmann::json::parse(ReadFile(dir / (std::string("out") + n)))["hits"].size(), 40u);
  EXPECT_EQ(Summary({"many", dir / "lib", "-r"})["read"], 0);
}

}  // namespace
}  // namespace quarvel
