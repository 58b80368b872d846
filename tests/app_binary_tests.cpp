// The quarvel program from outside, without a display: the batch mode's log
// on standard output, its exit status, the files it writes, and what it says
// when it cannot do its work.

#include <gtest/gtest.h>

#include <QString>

#include "app/LanguageFile.h"
#include "tests/AppTestUtil.h"
#include "tests/support/RunProgram.h"

namespace quarvel {
namespace {

using testsupport::LanguageText;
using testsupport::ProgramResult;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace fs = std::filesystem;

// No display, and no platform asked for: the program must choose one itself.
const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};

// A copy of the program in dir/bin, with `language` beside it unless absent.
struct Installed {
  TempDir dir;
  std::string program;

  // The copy is made afresh in each instance, so a test decides what lies around the program.
  // Passing std::nullopt leaves bin without a language file; leaving the argument out writes the
  // text of LanguageText().
  explicit Installed(std::optional<std::string> language = LanguageText()) {
    fs::create_directories(dir / "bin");
    program = dir / "bin/quarvel";
    fs::copy_file(QUARVEL_BIN, program);
    if (language) WriteFile(dir / "bin/language.txt", *language);
  }
  // The working directory is the test directory, so a relative argument such as "small.rb" names a
  // file beside bin, not one in it.
  ProgramResult Run(const std::vector<std::string>& args) const {
    return testsupport::RunProgram(program, args, dir.path().string(), kNoDisplay);
  }
};

// The info text "TITLE=T\n" is 8 bytes long and "alpha" 5, numbers that come back in the log the
// first test compares.
RbWriter SmallBook() {
  RbWriter w;
  w.Stored("a.txt", "alpha").Compressed("page.html", "<p>page</p>").Stored("x.hidx", "i").Info("TITLE=T\n");
  return w;
}

TEST(HeadlessBatch, LogOnStandardOutputFilesWrittenStatusZero) {
  Installed q;
  // The log prints the book's resolved path, so the expected text is built on the canonical
  // directory. A temporary directory reached through a symbolic link would otherwise not match.
  const std::string book = fs::canonical(q.dir.path()).string() + "/small.rb";
  SmallBook().Save(book);
  const ProgramResult r = q.Run({"small.rb"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("quarvel:"), std::string::npos) << r.err;
  // Cutting the three characters of ".rb" turns ".../small.rb" into ".../small", the directory the
  // entries are written to.
  const std::string out = book.substr(0, book.size() - 3);
  EXPECT_EQ(ReadFile(out + "/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(out + "/page.html"), "<p>page</p>");
  // This entry is in the book, yet it must not appear as a file.
  EXPECT_FALSE(fs::exists(out + "/x.hidx"));
  const std::string rule33(33, '=');
  // The expected text stops before the length of page.html, a compressed entry, so the test does
  // not depend on how small it became.
  const std::string head = "L14\n================\nL15 " + book + "\nL16\nL19\nL20 " + out + "\n" + rule33 +
                           "\nL21\n======================\n\nL24" + rule33 + "\nL25\n=========\nL26\n" +
                           "===================\na.txt (length 5, type 0)\npage.html (length ";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  const std::string tail = "\nL28 a.txt (L29 5, L30 0)\nL27\n" + std::string(39, '=') +
                           "\nL28 page.html (L29 ";
  EXPECT_NE(r.out.find(tail), std::string::npos) << r.out;
  // The log ends with the last entry's line, and the output with a line feed.
  EXPECT_EQ(r.out.substr(r.out.rfind("\nL28 ")), "\nL28 book.info (L29 8, L30 2)\n");
}

// Here the built program runs from its own place, with the language file next to it. A file that
// is no book is reported in the log, not by the exit status.
TEST(HeadlessBatch, ShippedLanguageFileAndNotABook) {
  TempDir dir;
  WriteFile(dir / "notes.rb", "just text");
  const ProgramResult r = testsupport::RunProgram(QUARVEL_BIN, {"notes.rb"}, dir.path().string(), kNoDisplay);
  EXPECT_EQ(r.status, 0) << r.err;  // the run itself ended normally
  const auto shipped = app::LoadLanguageFile(fs::path(QUARVEL_BIN).parent_path() / "language.txt");
  ASSERT_TRUE(shipped);
  EXPECT_EQ(r.out.rfind(shipped->Line(14) + "\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - shipped->Line(23).size() - 2), "\n" + shipped->Line(23) + "\n");
}

// An empty errLine marks a row that must succeed; the other rows expect that message and no
// extraction. Status 1 goes with a missing book or language file, status 2 with arguments that
// name no book.
TEST(HeadlessBatch, FailuresGoToStandardErrorWithStatus) {
  struct Case {
    const char* what;
    bool language;
    bool dataDirLanguage;
    std::vector<std::string> args;
    int status;
    std::string errLine;  // DIR stands for the test directory
    std::string out;
  };
  const Case cases[] = {
      {"a book that is not there", true, false, {"missing.rb"}, 1,
       "quarvel: cannot find \"DIR/missing.rb\": No such file or directory (error 2)\n", ""},
      {"no language file", false, false, {"small.rb"}, 1,
       "quarvel: cannot open the language file \"DIR/bin/language.txt\"\n",
       "Fonctionnement Impossible !\nLe fichier language.txt n'a pas été trouvé !\n"
       "Impossible to run Program !\nThe file language.txt was not found !\n"},
      {"no book path", true, false, {}, 2,
       "quarvel: no display to show the window on; give a book path to extract it without one\n", ""},
      {"four characters are no book path", true, false, {"a.rb"}, 2,
       "quarvel: no display to show the window on; give a book path to extract it without one\n", ""},
      {"the installed data directory", false, true, {"small.rb"}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The missing file has to be passed as an explicit std::nullopt, since the default argument
    // would write one.
    Installed q(c.language ? std::optional<std::string>(LanguageText()) : std::nullopt);
    if (c.dataDirLanguage) {
      fs::create_directories(q.dir / "share/quarvel");
      WriteFile(q.dir / "share/quarvel/language.txt", LanguageText({{14, "from the data directory"}}));
    }
    SmallBook().Save(q.dir / "small.rb");
    const ProgramResult r = q.Run(c.args);
    EXPECT_EQ(r.status, c.status);
    const std::string root = fs::canonical(q.dir.path()).string();
    std::string errLine = c.errLine;
    // One replacement is enough, as no row names DIR twice.
    if (errLine.find("DIR") != std::string::npos) errLine.replace(errLine.find("DIR"), 3, root);
    if (!errLine.empty()) {
      // The message may stand among other lines on standard error, while standard output has to
      // match exactly.
      EXPECT_NE(r.err.find(errLine), std::string::npos) << r.err;
      EXPECT_EQ(r.out, c.out);
      EXPECT_FALSE(fs::exists(q.dir / "small"));
    } else {
      EXPECT_EQ(r.out.rfind("from the data directory\n", 0), 0u) << r.out;
      EXPECT_TRUE(fs::exists(q.dir / "small/a.txt"));
    }
  }
}

}  // namespace
}  // namespace quarvel
