// SPDX-License-Identifier: MIT
// The quarvel program from outside, without a display: the batch mode's log
// on standard output, its exit status, the files it writes, and what it says
// when it cannot do its work.

#include <gtest/gtest.h>

#include <QString>

#include "app/LanguageFile.h"
#include "frontend/Config.h"
#include "reader/ExtractBook.h"
#include "testing/EpubFile.h"
#include "tests/support/AppTestUtil.h"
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

// kNoDisplay, and a runtime directory below `dir`, so that standard error
// holds only what the program says (Qt warns there without one).
std::vector<std::string> NoDisplay(const TempDir& dir) {
  const fs::path runtime = dir / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  std::vector<std::string> env = kNoDisplay;
  env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  return env;
}

// A copy of the program in dir/bin, with `language` beside it unless absent.
struct Installed {
  TempDir dir;
  std::string program;

  explicit Installed(std::optional<std::string> language = LanguageText()) {
    fs::create_directories(dir / "bin");
    program = dir / "bin/quarvel";
    fs::copy_file(QUARVEL_BIN, program);
    if (language) WriteFile(dir / "bin/language.txt", *language);
  }
  ProgramResult Run(const std::vector<std::string>& args) const {
    return testsupport::RunProgram(program, args, dir.path().string(), NoDisplay(dir));
  }
};

RbWriter SmallBook() {
  RbWriter w;
  w.Stored("a.txt", "alpha").Compressed("page.html", "<p>page</p>").Stored("x.hidx", "i").Info("TITLE=T\n");
  return w;
}

TEST(HeadlessBatch, LogOnStandardOutputFilesWrittenStatusZero) {
  Installed q;
  const std::string book = fs::canonical(q.dir.path()).string() + "/small.rb";
  SmallBook().Save(book);
  const ProgramResult r = q.Run({"small.rb"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("quarvel:"), std::string::npos) << r.err;
  const std::string out = book.substr(0, book.size() - 3);
  EXPECT_EQ(ReadFile(out + "/a.txt"), "alpha");
  EXPECT_EQ(ReadFile(out + "/page.html"), "<p>page</p>");
  EXPECT_FALSE(fs::exists(out + "/x.hidx"));
  const std::string rule33(33, '=');
  const std::string head = "L14\n================\nL15 " + book + "\nL16\nL19\nL20 " + out + "\n" + rule33 +
                           "\nL21\n======================\n\nL24" + rule33 + "\nL25\n=========\nL26\n" +
                           "===================\na.txt (length 5, type 0)\npage.html (length ";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  const std::string tail = "\nL28 a.txt (L29 5, L30 0)\nL27\n" + std::string(39, '=') + "\nL28 page.html (L29 ";
  EXPECT_NE(r.out.find(tail), std::string::npos) << r.out;
  // The log ends with the last entry's line, and the output with a line feed.
  EXPECT_EQ(r.out.substr(r.out.rfind("\nL28 ")), "\nL28 book.info (L29 8, L30 2)\n");
}

// Every file below `dir` with its bytes, by its path relative to `dir`.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    tree[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? ReadFile(e.path()) : "(directory)";
  return tree;
}

// The window and quarvel-cli extract a book alike: the same directory (the
// book's path less three characters, counted as characters where the path
// is UTF-8), the same files, the same image fix.
TEST(HeadlessBatch, TheSameFilesAsTheCommandLineTool) {
  RbWriter book;
  book.Stored("page.html", "<IMG SRC='\xC3\xA9t\xC3\xA9.gif'>\n")
      .Stored("\xC3\xA9t\xC3\xA9.gif", "GIF89a")
      .Stored("x.hidx", "i")
      .Info("GENERATOR=RocketPublisher\n");
  const std::string names[] = {
      "B\xC3\xBC"
      "cher.rb",
      "B\xC3\xBC"
      "cher",
      "r\xC3\xA9sum\xC3\xA9", "caf\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x96"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Installed q;
    const fs::path root = fs::canonical(q.dir.path());
    for (const char* side : {"window", "cli"}) {
      fs::create_directories(root / side);
      book.Save(root / side / name);
    }
    const ProgramResult window = q.Run({(root / "window" / name).string()});
    EXPECT_EQ(window.status, 0) << window.err;
    const ProgramResult cli = testsupport::RunProgram(QUARVEL_CLI, {"extract", (root / "cli" / name).string()});
    EXPECT_EQ(cli.status, 0) << cli.err;
    EXPECT_EQ(Tree(root / "window"), Tree(root / "cli"));
    const fs::path out = root / "cli" / OutputDirectory(name);
    EXPECT_EQ(ReadFile(out / "\xC3\xA9t\xC3\xA9.png"), "GIF89a");
    EXPECT_EQ(ReadFile(out / "page.html"), "<IMG SRC='\xC3\xA9t\xC3\xA9.png'>\r\n");
    EXPECT_EQ(Tree(out).size(), 3u);  // the page, the image, the information record
  }
}

TEST(HeadlessBatch, ShippedLanguageFileAndNotABook) {
  TempDir dir;
  WriteFile(dir / "notes.rb", "just text");
  const ProgramResult r = testsupport::RunProgram(QUARVEL_BIN, {"notes.rb"}, dir.path().string(), NoDisplay(dir));
  // Nothing was extracted, and a script can tell; the log is as ever.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "quarvel: \"" + fs::canonical(dir.path()).string() +
                       "/notes.rb\" is not an RB book; nothing was extracted\n");
  EXPECT_FALSE(fs::exists(dir / "notes"));
  const auto shipped = app::LoadLanguageFile(fs::path(QUARVEL_BIN).parent_path() / "language.txt");
  ASSERT_TRUE(shipped);
  EXPECT_EQ(r.out.rfind(shipped->Line(14) + "\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - shipped->Line(23).size() - 2), "\n" + shipped->Line(23) + "\n");
}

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
      {"a book that is not there",
       true,
       false,
       {"missing.rb"},
       1,
       "quarvel: cannot find \"DIR/missing.rb\": No such file or directory (error 2)\n",
       ""},
      {"no language file",
       false,
       false,
       {"small.rb"},
       1,
       "quarvel: cannot open the language file \"DIR/bin/language.txt\"\n",
       "Fonctionnement Impossible !\nLe fichier language.txt n'a pas été trouvé !\n"
       "Impossible to run Program !\nThe file language.txt was not found !\n"},
      {"no book path",
       true,
       false,
       {},
       2,
       "quarvel: no display to show the window on; give a book path to extract it without one\n",
       ""},
      {"four characters that name nothing are no book path",
       true,
       false,
       {"a.rb"},
       2,
       "quarvel: no display to show the window on; give a book path to extract it without one\n",
       ""},
      {"the installed data directory", false, true, {"small.rb"}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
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
    if (errLine.find("DIR") != std::string::npos) errLine.replace(errLine.find("DIR"), 3, root);
    if (!errLine.empty()) {
      EXPECT_NE(r.err.find(errLine), std::string::npos) << r.err;
      EXPECT_EQ(r.out, c.out);
      EXPECT_FALSE(fs::exists(q.dir / "small"));
    } else {
      EXPECT_EQ(r.out.rfind("from the data directory\n", 0), 0u) << r.out;
      EXPECT_TRUE(fs::exists(q.dir / "small/a.txt"));
    }
  }
}

// Options come before the batch rule only when the first argument begins
// with "--"; none of them extracts anything but "--" followed by a path.
TEST(CommandLineOptions, PrintChooseOrRefuseWithoutExtracting) {
  const std::string noDisplay =
      "quarvel: no display to show the window on; give a book path to extract it without one\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string outStart;   // standard output begins with this
    std::string err;        // standard error is exactly this; DIR stands for the test directory
    const char* extracted;  // the directory a batch run writes, or none
  };
  const Case cases[] = {
      {{"--help"}, 0, "Usage: quarvel [BOOK]\n", "", nullptr},
      {{"--version"}, 0, std::string("quarvel ") + config::kProjectVersion + "\n", "", nullptr},
      {{"--frob"}, 2, "", "quarvel: unknown option \"--frob\"\nTry 'quarvel --help' for more information.\n", nullptr},
      {{"--open", "a", "b"},
       2,
       "",
       "quarvel: --open takes one book (found \"b\" after it; quote a path with blanks)\n"
       "Try 'quarvel --help' for more information.\n",
       nullptr},
      // Chosen and shown, not extracted (or no book at all, as a launcher
      // gives "--open %f" without a file); without a display there is
      // nothing more to do.
      {{"--open", "small.rb"}, 2, "", noDisplay, nullptr},
      {{"--open"}, 2, "", noDisplay, nullptr},
      {{"--open=missing.rb"}, 1, "", "quarvel: DIR/missing.rb: cannot open: No such file or directory\n", nullptr},
      {{"--read", "small.rb"}, 2, "", noDisplay, nullptr},
      {{"--choose", "small.rb"}, 2, "", noDisplay, nullptr},
      {{"--choose=missing.rb"},
       1,
       "",
       "quarvel: cannot find \"DIR/missing.rb\": No such file or directory (error 2)\n",
       nullptr},
      {{"--", "--odd.rb"}, 0, "L14\n", "", "--odd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    Installed q;
    SmallBook().Save(q.dir / "small.rb");
    SmallBook().Save(q.dir / "--odd.rb");
    const ProgramResult r = q.Run(c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.outStart.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart);
    }
    std::string err = c.err;
    if (const size_t at = err.find("DIR"); at != std::string::npos)
      err.replace(at, 3, fs::canonical(q.dir.path()).string());
    EXPECT_EQ(r.err, err);
    EXPECT_FALSE(fs::exists(q.dir / "small"));
    EXPECT_EQ(fs::exists(q.dir / "--odd/a.txt"), c.extracted != nullptr);
  }
}

// --convert without a display: the log on standard output, the status as
// the batch mode gives it, and never a file replaced.
TEST(ConvertOption, HeadlessLogStatusAndFiles) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool epubThere;
    int status;
    std::string out;  // DIR stands for the test directory
    std::string err;
  };
  const std::string noDisplay =
      "quarvel: no display to show the window on; give a book path to extract it without one\n";
  const Case cases[] = {
      {"a book", {"--convert", "small.rb"}, false, 0, "L40 DIR/small.epub\n", ""},
      {"its EPUB exists",
       {"--convert=small.rb"},
       true,
       1,
       "",
       "quarvel: Cannot convert \"DIR/small.rb\": \"DIR/small.epub\" already exists; it is left as it is\n"},
      {"not a book",
       {"--convert", "notes.rb"},
       false,
       1,
       "",
       "quarvel: Cannot convert \"DIR/notes.rb\": not an RB book: the header is not recognised\n"},
      {"no such book",
       {"--convert", "missing.rb"},
       false,
       1,
       "",
       "quarvel: cannot find \"DIR/missing.rb\": No such file or directory (error 2)\n"},
      // A launcher's "--convert %f" without a file: the window without a book.
      {"no book", {"--convert"}, false, 2, "", noDisplay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installed q(LanguageText({}, 40));
    SmallBook().Save(q.dir / "small.rb");
    WriteFile(q.dir / "notes.rb", "just text");
    if (c.epubThere) WriteFile(q.dir / "small.epub", "mine");
    const ProgramResult r = q.Run(c.args);
    const std::string root = fs::canonical(q.dir.path()).string();
    const auto withRoot = [&](std::string text) {
      for (size_t at; (at = text.find("DIR")) != std::string::npos;) text.replace(at, 3, root);
      return text;
    };
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, withRoot(c.out));
    EXPECT_EQ(r.err, withRoot(c.err));
    EXPECT_EQ(fs::exists(q.dir / "small.epub"), c.epubThere || c.status == 0);
    if (c.epubThere) {
      EXPECT_EQ(ReadFile(q.dir / "small.epub"), "mine");
    }
    EXPECT_FALSE(fs::exists(q.dir / "notes.epub"));
    EXPECT_FALSE(fs::exists(q.dir / "small"));
  }
}

// --convert --encoding reads the book in the code page named.
TEST(ConvertOption, ReadsTheBookInTheEncodingNamed) {
  Installed q(LanguageText({}, 40));
  RbWriter().Compressed("page.html", "<p>x</p>").Info("TITLE=\xCA\xED\xE8\xE3\xE0\n").Save(q.dir / "book.rb");
  const ProgramResult r = q.Run({"--convert", "book.rb", "--encoding", "windows-1251"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(testsupport::EpubFile(q.dir / "book.epub").Data("EPUB/package.opf").find("<dc:title>Книга</dc:title>"),
            std::string::npos);
}

// What --convert says of a book it cannot convert is what quarvel-cli
// convert says of it, after the book's name: one wording, not the reader
// component's of the extraction window's log.
TEST(ConvertOption, WordsAFailureAsTheCommandLineToolDoes) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"not a book", "just text", "not an RB book: the header is not recognised"},
      {"a table of contents out of the file", RbWriter().Stored("p.html", "x").TocOffsetField(-8).Build(),
       "the book is damaged: the table of contents offset -8 is not a place in the file"},
      {"no entry at all", RbWriter().Stored("p.html", "x").EntryCountField(0).Build(),
       "the book is damaged: the table of contents claims 0 entries (1 to 1000 can be read)"},
      {"no page", RbWriter().Stored("a.txt", "x").Build(), "the book has no HTML page"},
      {"every page encrypted", RbWriter().Stored("a.html", "x", 1).Build(),
       "every page of the book is encrypted; there is nothing to read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Installed q(LanguageText({}, 40));
    const std::string book = fs::canonical(q.dir.path()).string() + "/book.rb";
    WriteFile(book, c.bytes);
    const ProgramResult window = q.Run({"--convert", book});
    const ProgramResult cli = testsupport::RunProgram(QUARVEL_CLI, {"convert", book});
    EXPECT_EQ(window.status, 1);
    EXPECT_EQ(cli.status, 1);
    EXPECT_EQ(window.err, "quarvel: Cannot convert \"" + book + "\": " + c.reason + "\n");
    // The tool's warnings come first (an encrypted page left out).
    const std::string last = "quarvel-cli: " + book + ": " + c.reason + "\n";
    ASSERT_GE(cli.err.size(), last.size());
    EXPECT_EQ(cli.err.substr(cli.err.size() - last.size()), last);
    EXPECT_FALSE(fs::exists(q.dir / "book.epub"));
  }
}

}  // namespace
}  // namespace quarvel
