// SPDX-License-Identifier: MIT
// The extraction run through the window: the log compared whole, the files
// written, the state of the button and the progress bars afterwards, and the
// runs that end in an error.

#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>

#include "tests/support/AppTestUtil.h"

namespace quarvel {
namespace {

using testsupport::BoxRecorder;
using testsupport::CompressedEntryBytes;
using testsupport::Q;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::Window;
using testsupport::WriteFile;

namespace fs = std::filesystem;

// Drives book extractions through a real window and checks what they leave behind: the log text,
// the files, the message boxes, the button and the progress bars. Normally a test saves a book
// into the window's test directory and calls RunWindow::Start, which fills in the form and clicks
// the button. The results are read as soon as that returns, so a run has to finish within the
// click. Longer expected logs are assembled from Heading, kListingHead and kFirstDone, while the
// first test spells one out in full. The last test works the reader without a run.
std::string Rule(size_t n) { return std::string(n, '='); }

// The log up to the line that says whether the book was recognised.
std::string Heading(const std::string& path, const std::string& out, bool skip, bool listOnly) {
  // The text ends with a line feed and the pieces that may follow begin with one, so an empty line
  // stands between the heading and the rest of the log. With skip and listOnly both false the
  // option lines are L17 and L19.
  return "L14\n" + Rule(16) + "\nL15 " + path + "\n" + (skip ? "L16" : "L17") + "\n" + (listOnly ? "L18" : "L19") +
         "\nL20 " + out + "\n" + Rule(33) + "\nL21\n" + Rule(22) + "\n";
}
const std::string kListingHead = "\nL24" + Rule(33) + "\nL25\n" + Rule(9) + "\nL26\n" + Rule(19);
// Comes after the first entry has been dealt with, even when that entry was skipped and left no
// line of its own.
const std::string kFirstDone = "\nL27\n" + Rule(39);

struct RunWindow {
  Window w;

  RunWindow() { w.Open(); }
  // Puts `path` in the path field, sets the options and presses the button.
  void Start(const std::string& path, bool skip = true, bool listOnly = false) {
    w.form->Edit1->SetText(Q(path));
    w.form->CheckBox1->setChecked(skip);
    w.form->CheckBox2->setChecked(listOnly);
    QTest::mouseClick(w.form->Button1, Qt::LeftButton);
  }
  // Holds after success, refusal and error alike. isHidden asks for the bars' own hidden flag;
  // isVisible would also be false if just the window were not shown, and so would prove less.
  void ExpectIdle() const {
    EXPECT_TRUE(w.form->Button1->isEnabled());
    EXPECT_TRUE(w.form->ProgressBar1->isHidden());
    EXPECT_TRUE(w.form->ProgressBar2->isHidden());
  }
};

TEST(ExtractionRun, SmallBookLogAndFiles) {
  RunWindow r;
  RbWriter book;
  book.Compressed("index.html", "<html>Hello</html>")
      .Stored("pic.gif", "GIF89a")
      .Stored("book.hidx", "idx")
      .Stored("book.hkey", "key")
      .Info("TITLE=Small\nGENERATOR=Test\n");
  const std::string path = r.w.Path("small.rb"), out = r.w.Path("small");
  book.Save(path);
  r.Start(path);

  // The page's logged length is its size after compression, which depends on the compressor, so it
  // is taken from the reader after the run and not written as a number. Entries count from 1.
  const std::string index = std::to_string(r.w.form->rbfile1.EntryLength(1));
  EXPECT_EQ(r.w.Log(),
            "L14\n"
            "================\n"
            "L15 " +
                path +
                "\n"
                "L16\n"
                "L19\n"
                "L20 " +
                out +
                "\n"
                "=================================\n"
                "L21\n"
                "======================\n"
                "\n"
                "L24=================================\n"
                "L25\n"
                "=========\n"
                "L26\n"
                "===================\n"
                "index.html (length " +
                index +
                ", type 8)\n"
                "pic.gif (length 6, type 0)\n"
                "book.hidx (length 3, type 0)\n"
                "book.hkey (length 3, type 0)\n"
                "book.info (length 27, type 2)\n"
                "L28 index.html (L29 " +
                index +
                ", L30 8)\n"
                "L27\n"
                "=======================================\n"
                "L28 pic.gif (L29 6, L30 0)\n"
                "L28 book.info (L29 27, L30 2)");
  EXPECT_EQ(ReadFile(out + "/index.html"), "<html>Hello</html>");
  EXPECT_EQ(ReadFile(out + "/pic.gif"), "GIF89a");
  EXPECT_EQ(ReadFile(out + "/book.info"), "TITLE=Small\nGENERATOR=Test\n");
  EXPECT_FALSE(fs::exists(out + "/book.hidx"));
  EXPECT_FALSE(fs::exists(out + "/book.hkey"));
  r.ExpectIdle();
  // The skipped entries count as well: three files are written, yet the bar runs to 5.
  EXPECT_EQ(r.w.form->ProgressBar2->Max(), 5);
  EXPECT_EQ(r.w.form->ProgressBar2->Position(), 5);
  EXPECT_TRUE(r.w.boxes.boxes.empty());
}

TEST(ExtractionRun, EdgeCases) {
  struct Case {
    const char* what;
    RbWriter book;
    bool skip, listOnly;
    std::string pathName;  // below the test directory; "abc" is taken as typed
    std::string tail;      // the log after the heading
    std::vector<std::string> extracted;
  };
  RbWriter index;
  // The skippable entries stand first and last, so the cases show that kFirstDone follows the
  // first entry of the book and not the first one extracted.
  index.Stored("x.hidx", "1").Stored("a.txt", "22").Stored("x.hkey", "333");
  const std::string indexListing =
      kListingHead + "\nx.hidx (length 1, type 0)\na.txt (length 2, type 0)\nx.hkey (length 3, type 0)";
  RbWriter names;
  // The lone byte E9 is logged as the two UTF-8 bytes C3 A9, but the file keeps the raw byte in
  // its name. In the second name the tab stays as it is in the log and the byte 1B becomes the
  // four characters \x1B.
  names.Stored("caf\xE9.txt", "1").Stored(std::string("tab\tand\x1B", 8), "2");
  const Case cases[] = {
      {"no entries: the reader refuses a count of 0", RbWriter(), true, false, "empty.rb", "\nL23", {}},
      {"not an RB file", RbWriter().Magic("NOTRB!"), true, false, "text.rb", "\nL23", {}},
      {"path abc: empty output directory", RbWriter(), true, false, "abc", "\nL23", {}},
      {"skipped index files are listed but neither logged nor extracted",
       index,
       true,
       false,
       "index.rb",
       indexListing + kFirstDone + "\nL28 a.txt (L29 2, L30 0)",
       {"a.txt"}},
      {"without the skip option they are extracted",
       index,
       false,
       false,
       "index.rb",
       indexListing + "\nL28 x.hidx (L29 1, L30 0)" + kFirstDone +
           "\nL28 a.txt (L29 2, L30 0)\nL28 x.hkey (L29 3, L30 0)",
       {"x.hidx", "a.txt", "x.hkey"}},
      {"list only: every entry twice, nothing written",
       index,
       true,
       true,
       "index.rb",
       indexListing + "\nx.hidx (length 1, type 0)" + kFirstDone +
           "\na.txt (length 2, type 0)\nx.hkey (length 3, type 0)",
       {}},
      {"names shown decoded, controls escaped",
       names,
       true,
       false,
       "names.rb",
       kListingHead + "\ncaf\xC3\xA9.txt (length 1, type 0)\ntab\tand\\x1B (length 1, type 0)" +
           "\nL28 caf\xC3\xA9.txt (L29 1, L30 0)" + kFirstDone + "\nL28 tab\tand\\x1B (L29 1, L30 0)",
       {"caf\xE9.txt", std::string("tab\tand\x1B", 8)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow r;
    // A path of three characters leaves nothing once its last three are taken off, so the output
    // directory is empty. No book is saved for this case, and the log ends in the same way as for
    // a file that is not a book.
    const bool typed = c.pathName == "abc";
    const std::string path = typed ? c.pathName : r.w.Path(c.pathName);
    const std::string out = typed ? "" : path.substr(0, path.size() - 3);
    if (!typed) c.book.Save(path);
    r.Start(path, c.skip, c.listOnly);
    EXPECT_EQ(r.w.Log(), Heading(path, out, c.skip, c.listOnly) + c.tail);
    r.ExpectIdle();
    EXPECT_TRUE(r.w.boxes.boxes.empty());
    if (c.extracted.empty()) {
      EXPECT_FALSE(!out.empty() && fs::exists(out));
    } else {
      for (const std::string& name : c.extracted) EXPECT_TRUE(fs::exists(out + "/" + name)) << name;
      EXPECT_EQ(std::distance(fs::directory_iterator(out), {}), static_cast<long>(c.extracted.size()));
    }
  }
}

TEST(ExtractionRun, ImageFixFollowsTheGenerator) {
  struct Case {
    const char* generator;
    bool listOnly;
    bool fixed;
  };
  const Case cases[] = {
      {"RocketPublisher", false, true},  {"RocketPublisher 3.1 (Windows)", false, true},
      {"rocketpublisher", false, false}, {"Rocket", false, false},
      {"RocketPublisher", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.generator);
    RunWindow r;
    RbWriter book;
    book.Stored("page.html", "<html><IMG SRC='pic.gif'></html>")
        .Stored("pic.gif", "GIF89a")
        .Info(std::string("GENERATOR=") + c.generator + "\n");
    const std::string path = r.w.Path("rp.rb"), out = r.w.Path("rp");
    book.Save(path);
    r.Start(path, true, c.listOnly);
    // The streamed part is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(r.w.boxes.boxes.empty()) << r.w.boxes.Texts().front();
    r.ExpectIdle();
    if (c.listOnly) {
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    EXPECT_EQ(fs::exists(out + "/pic.png"), c.fixed);
    EXPECT_EQ(fs::exists(out + "/pic.gif"), !c.fixed);
    EXPECT_EQ(ReadFile(out + "/page.html").find("SRC='pic.png'") != std::string::npos, c.fixed);
    // The reader's own entry table follows the rename. Entry 2 is the picture, as the page is
    // entry 1.
    EXPECT_EQ(r.w.form->rbfile1.EntryName(2), c.fixed ? "pic.png" : "pic.gif");
  }
}

TEST(ExtractionRun, ImageFixOfEveryPageWithARelativeBookPath) {
  // A relative output directory is found from the current directory for
  // every page, the first as the last.
  RunWindow r;
  RbWriter book;
  book.Stored("a.html", "<IMG SRC='a.gif'>")
      .Stored("b.html", "<IMG SRC='b.gif'>")
      .Stored("a.gif", "A")
      .Stored("b.gif", "B")
      .Info("GENERATOR=RocketPublisher\n");
  book.Save(r.w.Path("rel.rb"));
  const fs::path before = fs::current_path();
  fs::current_path(r.w.Path(""));
  r.Start("rel.rb");
  fs::current_path(before);
  EXPECT_TRUE(r.w.boxes.boxes.empty()) << r.w.boxes.Texts().front();
  for (const char* name : {"a.png", "b.png"}) EXPECT_TRUE(fs::exists(r.w.Path("rel/") + name)) << name;
  // The last page proves that the directory was still found after the first was rewritten. The
  // rewriting also ends the line with a carriage return and line feed that the stored page did not
  // have.
  EXPECT_EQ(ReadFile(r.w.Path("rel/b.html")), "<IMG SRC='b.png'>\r\n");
}

TEST(ExtractionRun, ASecondRunLeavesTheSameFilesAndLog) {
  RunWindow r;
  RbWriter book;
  book.Stored("page.html", "<IMG SRC='pic.gif'>").Stored("pic.gif", "GIF89a").Info("GENERATOR=RocketPublisher\n");
  const std::string path = r.w.Path("again.rb"), out = r.w.Path("again");
  book.Save(path);
  std::string firstLog;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    r.Start(path);
    EXPECT_TRUE(r.w.boxes.boxes.empty()) << r.w.boxes.Texts().front();
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(out)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"book.info", "page.html", "pic.png"}));
    EXPECT_EQ(ReadFile(out + "/page.html"), "<IMG SRC='pic.png'>\r\n");
    if (run == 1) firstLog = r.w.Log();
    // In the first round this compares the log with itself. In the second it fails if the new run
    // appended to the old log instead of starting it afresh.
    EXPECT_EQ(r.w.Log(), firstLog);
  }
}

TEST(ExtractionRun, AnErrorEndsTheRunInTheErrorBoxAndTheWindowRecovers) {
  struct Case {
    const char* what;
    RbWriter book;
    bool outputIsAFile;
    std::string lastLine;
    std::string message;  // after "Cannot extract entry ... of "<book>": "
  };
  RbWriter cut;
  // The second entry claims 100 bytes but brings 5, and it comes last, so reading it runs past the
  // end of the file.
  cut.Stored("a.txt", "ok").Raw("cut.txt", "12345", 0, 100);
  RbWriter corrupt;
  corrupt.Raw("bad.html", CompressedEntryBytes(1, 4096, {"not zlib data"}), 8);
  const Case cases[] = {
      {"data beyond the end of the book", cut, false, "L28 cut.txt (L29 100, L30 0)",
       "Cannot extract entry 2 \"cut.txt\" of \"BOOK\": read beyond end of file"},
      {"corrupt page", corrupt, false, "L28 bad.html (L29 25, L30 8)",
       "Cannot extract entry 1 \"bad.html\" of \"BOOK\": zlib error -3: incorrect header check"},
      // Refused before any entry is begun: the log ends with the listing.
      {"output directory is a file", cut, true, "cut.txt (length 100, type 0)",
       "the output directory \"OUT\" is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow r;
    const std::string path = r.w.Path("err.rb"), out = r.w.Path("err");
    c.book.Save(path);
    if (c.outputIsAFile) WriteFile(out, "in the way");
    r.Start(path);
    std::string message = c.message;
    // BOOK and OUT stand for paths that are known only once the window has its directory. Each
    // find is tested first because replace throws when given npos as position.
    if (message.find("BOOK") != std::string::npos) message.replace(message.find("BOOK"), 4, path);
    if (message.find("OUT") != std::string::npos) message.replace(message.find("OUT"), 3, out);
    EXPECT_EQ(r.w.boxes.Texts(), std::vector<std::string>{message});
    const std::string log = r.w.Log();
    // The L28 line is written before its entry is read, so in the first two cases the last line
    // names the entry that failed. Without a line feed in the log, npos + 1 wraps to 0 and the
    // whole log is compared.
    EXPECT_EQ(log.substr(log.rfind('\n') + 1), c.lastLine);
    r.ExpectIdle();
  }
}

// A book whose entries would write far more than it holds is refused: a
// line of the log says why, nothing is made, and there is no error box.
TEST(ExtractionRun, ABookThatWouldWriteFarMoreThanItHoldsGetsALogLine) {
  RunWindow r;
  const std::string path = r.w.Path("shared.rb");
  testsupport::SharedDataBook(999, 300).Save(path);
  r.Start(path);
  EXPECT_TRUE(r.w.boxes.Texts().empty());
  const std::string log = r.w.Log();
  // The refusal needs a file of at most 1227571 bytes, since 1000 times that is 1227571000 and
  // still below the total. A larger file with the same total would not exceed the limit.
  EXPECT_EQ(log.substr(log.rfind('\n') + 1),
            "Not extracted: its entries would write 1227571205 bytes, more than 1000 times the book's " +
                std::to_string(fs::file_size(path)) + " bytes");
  EXPECT_FALSE(fs::exists(r.w.Path("shared")));
  r.ExpectIdle();
}

// A book in a read-only folder: its output directory cannot be made, and the
// error box names that cause, not the missing directory of the first file.
TEST(ExtractionRun, AnOutputDirectoryThatCannotBeMadeIsReportedByItsCause) {
  RunWindow r;
  const std::filesystem::path locked = r.w.Path("locked");
  std::filesystem::create_directory(locked);
  const std::string path = (locked / "book.rb").string(), out = (locked / "book").string();
  RbWriter().Stored("a.txt", "ok").Save(path);
  // Without the write permission the folder can be entered and the book read, but nothing can be
  // created in it; the book therefore had to be saved first.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::error_code refused;
  // A privileged user is not held back by permission bits. The trial creation finds that out, and
  // its directory and the permissions are undone before skipping.
  if (std::filesystem::create_directory(out, refused)) {
    std::filesystem::remove(out);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    GTEST_SKIP() << "permissions do not stop this user";
  }
  r.Start(path);
  // Restored before the checks, so that the folder can be cleaned up whatever they find.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  EXPECT_EQ(r.w.boxes.Texts(), std::vector<std::string>{"cannot create the output directory \"" + out +
                                                        "\": Permission denied (error 13)"});
  const std::string log = r.w.Log();
  EXPECT_EQ(log.substr(log.rfind('\n') + 1), "a.txt (length 2, type 0)");  // the listing, no entry begun
  EXPECT_FALSE(std::filesystem::exists(out));
  r.ExpectIdle();
}

// A run longer than the log box shows its newest line, as a run goes on.
TEST(ExtractionRun, TheLogFollowsItsLastLine) {
  RunWindow r;
  RbWriter book;
  for (int i = 1; i <= 60; ++i) book.Stored("f" + std::to_string(i) + ".txt", "x");
  const std::string path = r.w.Path("long.rb");
  book.Save(path);
  QScrollBar* bar = r.w.form->RichEdit1->verticalScrollBar();
  std::vector<int> behind;  // how far from the end the view stood after each entry
  r.w.form->rbfile1.OnProgress = [&](TObject*) {
    // Samples the view in the middle of the run, at the calls where the reader's position is 0; a
    // check at the end alone would miss a view that catches up late.
    if (r.w.form->rbfile1.ProgressPos() == 0) behind.push_back(bar->maximum() - bar->value());
  };
  r.Start(path);
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  ASSERT_FALSE(behind.empty());
  EXPECT_EQ(behind, std::vector<int>(behind.size(), 0));
}

TEST(ExtractionRun, ReaderEventsFeedTheLogAndTheProgressBar) {
  RunWindow r;
  RbWriter().Stored("a.txt", "x").Save(r.w.Path("ok.rb"));
  // Choosing a book outside a run shows the reader's progress.
  r.w.form->Edit1->SetText(Q(r.w.Path("ok.rb")));
  EXPECT_TRUE(r.w.form->ProgressBar1->isVisibleTo(r.w.form.get()));
  EXPECT_EQ(r.w.form->ProgressBar1->Max(), r.w.form->rbfile1.ProgressMax());
  EXPECT_EQ(r.w.form->ProgressBar1->Position(), r.w.form->ProgressBar1->Max());  // stops at its maximum

  // An error of the reader becomes an RBF line of the log.
  r.w.form->rbfile1.SetFilename(r.w.Path("missing.rb"));
  // The line is the whole log, so opening the good book before wrote nothing.
  EXPECT_EQ(r.w.Log(), "RBF-2 : Could not open file !(isrb)\n");
}

}  // namespace
}  // namespace quarvel
