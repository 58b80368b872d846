// SPDX-License-Identifier: MIT
// The window's building blocks that need no window: the language file, paths and masks, the small rules of the layout.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <stdexcept>

#include "app/CommandLine.h"
#include "app/ExtractWindow.h"
#include "app/ExtractionRun.h"
#include "app/FileControls.h"
#include "app/LanguageFile.h"
#include "app/Widgets.h"
#include "base/Exceptions.h"
#include "tests/support/AppTestUtil.h"

namespace quarvel::app {
namespace {

using testsupport::LanguageText;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(OutputDirectory, PathLessItsLastThreeCharacters) {
  // Characters are cut, not bytes and not an extension: "abcd" leaves "a", and a path of three
  // characters or fewer leaves nothing. Three two-byte letters at the end lose six bytes together,
  // while bytes that are not valid UTF-8 count as one character each.
  const std::pair<std::string, std::string> cases[] = {
      {"/books/sample.rb", "/books/sample"},
      {"abc", ""},
      {"ab", ""},
      {"", ""},
      {"abcd", "a"},
      {"/b/\xC3\xA9t\xC3\xA9.rb", "/b/\xC3\xA9t\xC3\xA9"},
      {"/b/x\xC3\xA9\xC3\xA9\xC3\xA9", "/b/x"},
      {"/b/x\xE9\xE9\xE9", "/b/x"},
  };
  for (const auto& [path, dir] : cases) EXPECT_EQ(OutputDirectory(path), dir) << path;
}

TEST(LanguageFile, LinesByNumberWithOrWithoutCarriageReturn) {
  TempDir dir;
  std::string text = "one\r\ntwo\n\nfour\r\r\n";
  for (int n = 5; n <= 42; ++n) text += "line " + std::to_string(n) + "\n";
  text += "line 43 is never read\n";
  WriteFile(dir / "language.txt", text);
  const auto file = LoadLanguageFile(dir / "language.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Line(1), "one");
  EXPECT_EQ(file->Line(2), "two");
  EXPECT_EQ(file->Line(3), "");
  EXPECT_EQ(file->Line(4), "four\r");  // only the carriage return before the line feed belongs to the line end
  EXPECT_EQ(file->Line(37), "line 37");
  EXPECT_EQ(file->Line(40), "line 40");
  EXPECT_EQ(file->Line(42), "line 42");
  // The table keeps the numbering of the file instead of starting at 0. Its range is 14 to 34, and
  // the neighbours on both sides, 13 and 35, throw although the file has such lines.
  const TUiTextTable table(*file);
  EXPECT_EQ(table[14], "line 14");
  EXPECT_EQ(table[34], "line 34");
  EXPECT_THROW(table[13], EIndexError);
  EXPECT_THROW(table[35], EIndexError);
  // The text does have a 43rd line, so it is the fixed upper limit that throws here, not the end
  // of the file.
  EXPECT_THROW(file->Line(43), EIndexError);
}

TEST(LanguageFile, ShortFileReadsEmptyLinesAndAMissingOneNothing) {
  TempDir dir;
  WriteFile(dir / "short.txt", "a\nb\nlast without line feed");
  const auto file = LoadLanguageFile(dir / "short.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Line(2), "b");
  EXPECT_EQ(file->Line(3), "last without line feed");
  // Lines past the end of a short file read as empty instead of throwing; the index error is kept
  // for numbers out of range.
  for (int n = 4; n <= 40; ++n) EXPECT_EQ(file->Line(n), "") << n;
  EXPECT_EQ(file->LineOr(2, "fallback"), "b");
  EXPECT_EQ(file->LineOr(38, "fallback"), "fallback");

  WriteFile(dir / "empty.txt", "");
  // An empty file still counts as loaded, with empty lines throughout. Callers tell it from a
  // missing file by the result being set.
  ASSERT_TRUE(LoadLanguageFile(dir / "empty.txt"));
  EXPECT_FALSE(LoadLanguageFile(dir / "missing.txt"));
  EXPECT_FALSE(LoadLanguageFile(dir.path().string()));  // a directory cannot be read as one
}

TEST(LanguageFile, FoundBesideTheProgramElseInTheDataDirectories) {
  TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "share/a");
  std::filesystem::create_directories(dir / "share/b");
  // The order of this list is the order of preference. The file in share/b is written first and
  // the one in share/a later, so that a taking over from b shows the order to decide and not which
  // came first.
  const std::vector<std::string> data = {dir / "share/a", dir / "share/b"};
  EXPECT_EQ(FindLanguageFile(dir / "bin", data), dir / "bin/language.txt");  // none: the one to report missing
  WriteFile(dir / "share/b/language.txt", LanguageText());
  EXPECT_EQ(FindLanguageFile(dir / "bin", data), dir / "share/b/language.txt");
  WriteFile(dir / "share/a/language.txt", LanguageText());
  EXPECT_EQ(FindLanguageFile(dir / "bin", data), dir / "share/a/language.txt");
  WriteFile(dir / "bin/language.txt", LanguageText());
  EXPECT_EQ(FindLanguageFile(dir / "bin", data), dir / "bin/language.txt");
}

TEST(Drives, MountPointHoldingADirectoryByWholeComponents) {
  const std::vector<QString> mounts = {"/", "/home", "/home/ann/usb", "/media/disk/", "/mnt"};
  // The longest mount point that is a whole-component prefix wins. "/homework" merely begins with
  // the letters of "/home" and falls back to "/", "/home/ann/usb2" falls back to "/home", and the
  // trailing slash of "/media/disk/" is gone from the answer.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"/etc", "/"},
      {"/home", "/home"},
      {"/home/bob", "/home"},
      {"/homework", "/"},
      {"/home/ann/usb", "/home/ann/usb"},
      {"/home/ann/usb2", "/home"},
      {"/home/ann/usb/x/y", "/home/ann/usb"},
      {"/media/disk/books", "/media/disk"},
      {"/mnt", "/mnt"},
  };
  for (const auto& [dir, drive] : cases) EXPECT_EQ(MountPointOf(dir, mounts), QString(drive)) << dir;
}

TEST(Drives, MountedFileSystemsIncludeTheRoot) {
  const std::vector<QString> mounts = MountedFileSystems();
  EXPECT_NE(std::find(mounts.begin(), mounts.end(), QStringLiteral("/")), mounts.end());
  EXPECT_TRUE(std::is_sorted(mounts.begin(), mounts.end()));
}

TEST(FileMask, StarAndQuestionMarkOnlyIgnoringCase) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  };
  // A mask has to cover the whole name, so "*.rb" refuses "book.rbx" and an empty mask refuses
  // "abc". "x.rb.rb" needs the star to try again after the first ".rb", and square brackets stand
  // for themselves, unlike in a shell pattern.
  const Case cases[] = {
      {"book.rb", "*.rb", true},
      {"BOOK.RB", "*.rb", true},
      {"book.rbx", "*.rb", false},
      {"x.rb.rb", "*.rb", true},
      {".rb", "*.rb", true},
      {"book.r", "*.rb", false},
      {"a.rb", "?.rb", true},
      {"ab.rb", "?.rb", false},
      {"notes [1].txt", "notes [1].txt", true},
      {"notes 1.txt", "notes [1].txt", false},
      {"anything", "*", true},
      {"", "*", true},
      {"abc", "a*b*c", true},
      {"aXbYc", "a*b*c", true},
      {"acb", "a*b*c", false},
      {"abc", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.name << " / " << c.mask;
}

// Steps that leave the drawn bar alone skip the widget; the widget must
// still show exactly the step of every position it is at.
TEST(ProgressBar, TheWidgetShowsThePositionsStepAfterEveryStep) {
  struct Case {
    int width, min, max;
  };
  // The ranges cover several pixels to a step (0 to 7 on 153), one to one, many steps to a pixel
  // (5 to 70000), a negative minimum, and a bar one pixel wide.
  const Case cases[] = {{153, 0, 7}, {153, 0, 153}, {153, 0, 1000}, {153, 5, 70000}, {10, -20, 33}, {1, 0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " px, " + std::to_string(c.min) + " .. " + std::to_string(c.max));
    TProgressBar bar;
    bar.resize(c.width, 9);
    bar.SetRange(c.min, c.max);
    bar.SetPosition(c.min);
    // The expected pixel, worked out afresh and rounded down: at position 3 of 0 to 7 on 153
    // pixels, 3 * 153 / 7 gives 65. The bar moves by StepBy alone in the loop, so a step wrongly
    // skipped would show as a difference.
    const auto drawn = [&](int64_t pos) { return static_cast<int>((pos - c.min) * c.width / (c.max - c.min)); };
    // Runs two steps past the maximum, where the position must stay at the maximum.
    for (int64_t pos = c.min; pos <= static_cast<int64_t>(c.max) + 2; ++pos) {
      ASSERT_EQ(bar.Position(), std::min<int64_t>(pos, c.max));
      ASSERT_EQ(bar.value(), drawn(bar.Position()));
      bar.StepBy(1);
    }
    // Steps on a full bar change nothing.
    bar.SetPosition(c.max);
    bar.StepBy(1);
    EXPECT_EQ(bar.Position(), c.max);
    EXPECT_EQ(bar.value(), c.width);
    // A new range re-draws at once, a resize once it is seen.
    bar.SetRange(c.min, 2 * c.max - c.min);
    EXPECT_EQ(bar.value(), c.width / 2);
    // Qt holds back the resize event of a hidden widget until it is shown, hence the show() before
    // the checks. The widget's maximum is its width in pixels, so half of the doubled width is the
    // old width.
    bar.resize(2 * c.width, 9);
    bar.show();
    EXPECT_EQ(bar.maximum(), 2 * c.width);
    EXPECT_EQ(bar.value(), c.width);
  }
}

TEST(Layout, HalvesRoundToEven) {
  // Exact halves go to the even neighbour: 5 gives 2 (from 2.5) but 7 gives 4 (from 3.5). Integer
  // division would give 3 for 7, and always rounding up would give 3 for 5. Negative values follow
  // the same rule, -3 giving -2.
  const std::pair<int, int> cases[] = {{0, 0},     {1, 0},     {2, 1},  {3, 2},   {5, 2},  {7, 4},
                                       {477, 238}, {479, 240}, {-1, 0}, {-3, -2}, {-5, -2}};
  for (const auto& [value, half] : cases) EXPECT_EQ(HalfRoundedToEven(value), half) << value;
}

TEST(CommandLine, ArgumentsJoinedBySingleBlanks) {
  EXPECT_EQ(JoinArguments({}), "");
  EXPECT_EQ(JoinArguments({"my", "book.rb"}), "my book.rb");
  // An empty argument still adds its blank, so two blanks stand between "a" and "b". Nothing is
  // quoted, so the joined text no longer tells where one argument ended.
  EXPECT_EQ(JoinArguments({"a", "", "b"}), "a  b");
  EXPECT_EQ(JoinArguments({"/x/with blank.rb"}), "/x/with blank.rb");
}

// A longer text starts the batch mode whatever it names (a missing book is
// reported); a short one only when it names something, so that "b.rb" is a
// book and a stray short argument opens the window as ever.
TEST(CommandLine, BatchPathLongerThanFourCharactersOrNamingSomething) {
  TempDir dir;
  WriteFile(dir / "b.rb", "a book");
  std::filesystem::create_directory(dir / "ab");
  // The link's target does not exist, yet "l" is expected to start the batch mode: the link itself
  // is a name that is there.
  std::filesystem::create_symlink("gone.rb", dir / "l");
  WriteFile(dir / "a b", "blank");
  const std::filesystem::path before = std::filesystem::current_path();
  // The short names are looked up relative to the current directory. It belongs to the whole
  // process, so it is put back below, before the temporary directory goes and other tests run.
  std::filesystem::current_path(dir.path());
  const std::pair<QString, bool> cases[] = {
      {"", false},     {"b.rb", true},
      {"x.rb", false}, {"ab", true},
      {"l", true},     {"a b", true},
      {"a", false},    {QString::fromUtf8("\xC3\xA9.rb"), false},  // four characters, five bytes: names nothing
      {"abcde", true}, {"missing.rb", true},
  };
  for (const auto& [joined, batch] : cases) EXPECT_EQ(BatchPath(joined), batch) << joined.toStdString();
  std::filesystem::current_path(before);
}

// Options only where the first argument begins with "--"; everything else
// reaches the batch rule untouched.
TEST(CommandLine, OptionsOnlyAfterALeadingDoubleDash) {
  struct Case {
    QStringList args;
    TStartMode mode;
    QStringList arguments;  // Window
    QString book;           // Open, Convert
    QString error;          // UsageError
    // Last and with a default, so that rows without --encoding can leave it out and still have it
    // checked as empty.
    std::string encoding = {};
  };
  // The first argument decides. A later "--help" is an ordinary argument, and a leading "--" is
  // dropped and ends the options. --open takes the next argument as the book even if it begins
  // with "--". --encoding belongs to --convert, so after --open it counts as a second book. Names
  // must match whole: "--opener" is unknown, not "--open".
  const Case cases[] = {
      {{}, TStartMode::Window, {}, "", ""},
      {{"my", "book.rb"}, TStartMode::Window, {"my", "book.rb"}, "", ""},
      {{"book.rb", "--help"}, TStartMode::Window, {"book.rb", "--help"}, "", ""},
      {{"-h"}, TStartMode::Window, {"-h"}, "", ""},
      {{"--", "--odd.rb"}, TStartMode::Window, {"--odd.rb"}, "", ""},
      {{"--", "my", "book.rb"}, TStartMode::Window, {"my", "book.rb"}, "", ""},
      {{"--help"}, TStartMode::Help, {}, "", ""},
      {{"--version"}, TStartMode::Version, {}, "", ""},
      {{"--open", "/b/x.rb"}, TStartMode::Read, {}, "/b/x.rb", ""},
      {{"--open=rel.rb"}, TStartMode::Read, {}, "rel.rb", ""},
      {{"--open", "--odd.rb"}, TStartMode::Read, {}, "--odd.rb", ""},
      {{"--read", "/b/x.rb"}, TStartMode::Read, {}, "/b/x.rb", ""},
      {{"--choose=rel.rb"}, TStartMode::Choose, {}, "rel.rb", ""},
      // "--open %f" from a launcher, without a file: the window without a book.
      {{"--open"}, TStartMode::Read, {}, "", ""},
      {{"--open="}, TStartMode::Read, {}, "", ""},
      {{"--open", "my", "book.rb"},
       TStartMode::UsageError,
       {},
       "",
       "--open takes one book (found \"book.rb\" after it; quote a path with blanks)"},
      {{"--convert", "/b/x.rb"}, TStartMode::Convert, {}, "/b/x.rb", ""},
      {{"--convert=--odd.rb"}, TStartMode::Convert, {}, "--odd.rb", ""},
      {{"--convert"}, TStartMode::Convert, {}, "", ""},
      {{"--convert", "a.rb", "b.rb"},
       TStartMode::UsageError,
       {},
       "",
       "--convert takes one book (found \"b.rb\" after it; quote a path with blanks)"},
      {{"--convert", "a.rb", "--encoding", "windows-1251"}, TStartMode::Convert, {}, "a.rb", "", "windows-1251"},
      {{"--convert", "--encoding=cp1251", "a.rb"}, TStartMode::Convert, {}, "a.rb", "", "cp1251"},
      {{"--convert=a.rb", "--encoding", "utf-8"}, TStartMode::Convert, {}, "a.rb", "", "utf-8"},
      {{"--convert", "a.rb", "--encoding"}, TStartMode::UsageError, {}, "", "--encoding needs the name of an encoding"},
      {{"--convert", "a.rb", "--encoding", "klingon"}, TStartMode::UsageError, {}, "", "unknown encoding \"klingon\""},
      {{"--convert", "a.rb", "--encoding=utf-8//TRANSLIT"},
       TStartMode::UsageError,
       {},
       "",
       "unknown encoding \"utf-8//TRANSLIT\""},
      {{"--open", "a.rb", "--encoding", "utf-8"},
       TStartMode::UsageError,
       {},
       "",
       "--open takes one book (found \"--encoding\" after it; quote a path with blanks)"},
      {{"--converted", "x.rb"}, TStartMode::UsageError, {}, "", "unknown option \"--converted\""},
      {{"--help", "x"}, TStartMode::UsageError, {}, "", "--help takes no further arguments (found \"x\")"},
      {{"--frob"}, TStartMode::UsageError, {}, "", "unknown option \"--frob\""},
      {{"--opener", "x.rb"}, TStartMode::UsageError, {}, "", "unknown option \"--opener\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(u'|').toStdString());
    const TCommandLine line = ParseCommandLine(c.args);
    // All fields are compared in each row, so a usage error must also leave the book and the
    // encoding empty, even where valid ones came before the mistake.
    EXPECT_EQ(line.Mode, c.mode);
    EXPECT_EQ(line.Arguments, c.arguments);
    EXPECT_EQ(line.Book, c.book);
    EXPECT_EQ(line.Error, c.error);
    EXPECT_EQ(line.Encoding, c.encoding);
  }
}

// The last guard: an error escaping an event handler that has no guard of
// its own is shown, and Qt's event loop never sees it.
TEST(OuterErrorHandler, EventsThatThrowEndInTheErrorBox) {
  struct Throwing : QObject {
    int kind = 0;
    bool event(QEvent*) override {
      if (kind == 0) throw EReadError("read beyond end of file");
      if (kind == 1) throw std::runtime_error("plain failure");
      // An int has no message to show, which is why the third box reads "Unknown error".
      throw 42;
    }
  } object;
  testsupport::BoxRecorder boxes;
  for (int kind : {0, 1, 2}) {
    object.kind = kind;
    QEvent event(QEvent::User);
    // sendEvent delivers at once, so the box is recorded when it returns; false reports the event
    // as not handled.
    EXPECT_FALSE(QCoreApplication::sendEvent(&object, &event));
  }
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"read beyond end of file", "plain failure", "Unknown error"}));
  for (const auto& box : boxes.boxes) EXPECT_EQ(box.kind, TMessageKind::Error);
}

}  // namespace
}  // namespace quarvel::app
