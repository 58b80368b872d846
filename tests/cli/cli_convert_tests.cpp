// SPDX-License-Identifier: MIT
// quarvel-cli convert through its binary: where the EPUBs go, what is
// printed, exit statuses, and nothing left behind by a book that fails.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/EpubFile.h"
#include "tests/support/Cli.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testsupport::EpubFile;
using testsupport::ProgramResult;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::WriteFile;

// quarvel-cli convert ARGS.
ProgramResult Convert(const std::vector<std::string>& args, const std::string& workDir) {
  // The arguments follow the command name unchanged, and the program runs in workDir. That is why
  // the tests below pass relative names and compare messages that hold the same relative names,
  // free of the temporary directory's path.
  std::vector<std::string> all = {"convert"};
  all.insert(all.end(), args.begin(), args.end());
  return testsupport::Cli(all, workDir);
}

// The title goes into both the page and the TITLE line of the info record. IsEpubOf() finds it
// again in the package document, so books given different titles stay distinguishable after
// conversion.
RbWriter Book(const std::string& title) {
  RbWriter w;
  w.Compressed("index.html", "<html><body><p>" + title + "</p></body></html>").Info("TITLE=" + title + "\n");
  return w;
}

// Lists what lies under dir, directories included, as names relative to it. The iterator promises
// no order, so the names are sorted before they can be compared with a literal list. Dot files are
// listed too, which lets a forgotten temporary show up.
std::vector<std::string> Files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(e.path().lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Looks at the title in the package document and not at the pages. The tags are part of the
// search, so "One" does not match a title such as "One More".
bool IsEpubOf(const std::string& path, const std::string& title) {
  return EpubFile(path).Data("EPUB/package.opf").find("<dc:title>" + title + "</dc:title>") != std::string::npos;
}

// Three spellings of a book's name: with .rb, with .RB in a subdirectory, and with no extension.
// The first two lose the extension before .epub is added; the third has none to lose.
TEST(CliConvert, EachBookBesideItself) {
  TempDir dir;
  fs::create_directory(dir.path() / "sub");
  SaveBook(dir, Book("One"), "one.rb");
  SaveBook(dir, Book("Two"), "sub/Two.RB");
  SaveBook(dir, Book("Three"), "three");
  const ProgramResult r = Convert({"one.rb", "sub/Two.RB", "three"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  // The lines come in the order of the arguments, then the summary. Its byte count is the sum of
  // the three files' sizes on disk; file_size() throws if one of them was not written, which fails
  // the test as well.
  EXPECT_EQ(r.out, "one.rb -> one.epub\nsub/Two.RB -> sub/Two.epub\nthree -> three.epub\n3 books done, 0 failed, " +
                       std::to_string(fs::file_size(dir / "one.epub") + fs::file_size(dir / "sub/Two.epub") +
                                      fs::file_size(dir / "three.epub")) +
                       " bytes written\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(IsEpubOf(dir / "one.epub", "One"));
  EXPECT_TRUE(IsEpubOf(dir / "sub/Two.epub", "Two"));
  EXPECT_TRUE(IsEpubOf(dir / "three.epub", "Three"));
}

TEST(CliConvert, OutputOptionNamesTheFileOrTheDirectory) {
  TempDir dir;
  SaveBook(dir, Book("One"), "one.rb");
  SaveBook(dir, Book("Two"), "two.rb");
  fs::create_directory(dir.path() / "existing");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> written;
  };
  // With one book, -o names the file unless it is an existing directory. With two books it names a
  // directory, which is made along with its parent. The cases share one TempDir, so each must
  // write names the others do not, or the check for existing files would stop it. A single book
  // prints no summary line, and -q silences the rest.
  const Case cases[] = {
      {{"one.rb", "-o", "named.epub"}, "one.rb -> named.epub\n", {"named.epub"}},
      {{"one.rb", "--output", "existing"}, "one.rb -> existing/one.epub\n", {"existing/one.epub"}},
      {{"one.rb", "two.rb", "-o", "made/here", "-q"}, "", {"made/here/one.epub", "made/here/two.epub"}},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Convert(c.args, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    for (const std::string& w : c.written) EXPECT_TRUE(fs::exists(dir.path() / w)) << w;
  }
}

TEST(CliConvert, AnExistingFileNeedsForce) {
  TempDir dir;
  SaveBook(dir, Book("One"), "one.rb");
  WriteFile(dir / "one.epub", "keep me");
  ProgramResult r = Convert({"one.rb"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quarvel-cli: one.rb: \"one.epub\" already exists (--force replaces it)\n");
  // The refusal must come before the old file is touched: its bytes are compared, not just its
  // presence.
  EXPECT_EQ(ReadFile(dir / "one.epub"), "keep me");
  r = Convert({"--force", "one.rb"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(IsEpubOf(dir / "one.epub", "One"));
}

// A book that fails is reported and leaves nothing; the others are converted.
TEST(CliConvert, FailuresAreReportedAndTheRestConverted) {
  TempDir dir;
  SaveBook(dir, Book("Good"), "good.rb");
  WriteFile(dir / "notes.rb", "just some text");
  // The info record is added first and the large page second, so cutting 20 bytes off the end
  // shortens entry 2 and leaves the table and entry 1 whole. The error expected below names entry
  // 2 for that reason.
  const std::string whole = RbWriter().Info("TITLE=Cut\n").Compressed("index.html", testsupport::Pattern(9000)).Build();
  WriteFile(dir / "cut.rb", whole.substr(0, whole.size() - 20));
  const ProgramResult r = Convert({"notes.rb", "cut.rb", "missing.rb", "good.rb"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "good.rb -> good.epub\n1 book done, 3 failed, " + std::to_string(fs::file_size(dir / "good.epub")) +
                       " bytes written\n");
  EXPECT_EQ(r.err,
            "quarvel-cli: notes.rb: not an RB book: the header is not recognised\n"
            "quarvel-cli: cut.rb: the book is damaged: entry 2 \"index.html\" lies beyond the end of the file\n"
            "quarvel-cli: missing.rb: cannot open: No such file or directory\n");
  // The whole directory is compared, so a partial EPUB or a temporary from any of the three failed
  // books would break the match.
  EXPECT_EQ(Files(dir.path()), (std::vector<std::string>{"cut.rb", "good.epub", "good.rb", "notes.rb"}));
}

// When -o names a file for a single book, its missing parent directories are not made, unlike the
// directory given for several books.
TEST(CliConvert, AnOutputThatCannotBeWrittenIsReported) {
  TempDir dir;
  SaveBook(dir, Book("One"), "one.rb");
  const ProgramResult r = Convert({"one.rb", "-o", "no/such/dir/one.epub"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quarvel-cli: one.rb: cannot create file \"no/such/dir/one.epub\": No such file or directory\n");
  EXPECT_EQ(Files(dir.path()), std::vector<std::string>{"one.rb"});
}

// --force replaces a file, never what is not one: a link, a pipe, a device.
TEST(CliConvert, ForceReplacesOnlyARegularFile) {
  TempDir dir;
  SaveBook(dir, Book("One"), "one.rb");
  WriteFile(dir / "precious", "keep me");
  // The link leads to a regular file. A check that followed it would see nothing wrong, so the
  // link itself has to be examined.
  fs::create_symlink(dir / "precious", dir / "link.epub");
  // Opening a pipe for writing waits until someone reads from it, so a program that opened this
  // one would hang here instead of failing.
  ASSERT_EQ(::mkfifo((dir / "pipe.epub").c_str(), 0600), 0);
  for (const char* output : {"link.epub", "pipe.epub"}) {
    SCOPED_TRACE(output);
    const ProgramResult r = Convert({"--force", "one.rb", "-o", output}, dir.path().string());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quarvel-cli: one.rb: \"" + std::string(output) + "\" is not a regular file; it is left alone\n");
  }
  EXPECT_EQ(ReadFile(dir / "precious"), "keep me");
  EXPECT_TRUE(fs::is_symlink(dir / "link.epub"));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.epub"));
  // Taken before the conversion below, which adds a file of its own.
  EXPECT_EQ(Files(dir.path()), (std::vector<std::string>{"link.epub", "one.rb", "pipe.epub", "precious"}));
  // A name as long as the file system takes: the temporary name is short.
  const std::string longName = std::string(245, 'n') + ".epub";
  // The name is 245 + 5 = 250 bytes long, close to the usual limit of 255. A temporary named after
  // the output with more than five bytes added would not fit.
  const ProgramResult r = Convert({"one.rb", "-o", longName}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(IsEpubOf(dir / longName, "One"));
}

// What a conversion killed outright (SIGKILL leaves no time to clean up)
// left beside its output is removed by the next one; anything else stays.
TEST(CliConvert, ALaterRunRemovesTheLeftoversOfOneKilled) {
  TempDir dir;
  SaveBook(dir, Book("One"), "one.rb");
  // Gives a process number that belonged to a real process and is no longer in use: the child ends
  // at once and waitpid() collects it, since an uncollected child would still hold its number.
  // _exit() keeps the child from running the exit handlers and flushing the buffers it shares with
  // the test program.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const std::string leftover = ".quarvel-" + std::to_string(ended) + "-0.tmp";
  WriteFile(dir / leftover, "half an EPUB");
  // Same prefix and suffix as a leftover, but no process number between them, so it has to
  // survive.
  WriteFile(dir / ".quarvel-notes.tmp", "not ours");
  fs::last_write_time(dir / leftover, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const ProgramResult r = Convert({"one.rb"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Files(dir.path()), (std::vector<std::string>{".quarvel-notes.tmp", "one.epub", "one.rb"}));
}

TEST(CliConvert, WarningsNameTheBook) {
  TempDir dir;
  // The 1 marks b.html as encrypted. Losing that page is a warning and not a failure: the status
  // stays 0 and the EPUB is still written from a.html.
  SaveBook(dir, RbWriter().Compressed("a.html", "<p>a</p>").Stored("b.html", "x", 1), "w.rb");
  const ProgramResult r = Convert({"w.rb"}, dir.path().string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "w.rb -> w.epub\n");
  EXPECT_EQ(r.err, "quarvel-cli: w.rb: warning: entry 2 \"b.html\" is encrypted; the page is left out\n");
}

// Both books are called x.rb, so in one output directory both map to out/x.epub. Even --force does
// not let the second replace what the same run wrote; the title checked at the end shows that the
// first book's EPUB is the one kept.
TEST(CliConvert, TwoBooksForOneFileIsAFailureForTheSecond) {
  TempDir dir;
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  SaveBook(dir, Book("A"), "a/x.rb");
  SaveBook(dir, Book("B"), "b/x.rb");
  const ProgramResult r = Convert({"a/x.rb", "b/x.rb", "-o", "out", "--force"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "a/x.rb -> out/x.epub\n");
  EXPECT_EQ(r.err, "quarvel-cli: b/x.rb: its EPUB \"out/x.epub\" would replace the one of a book before it\n");
  EXPECT_TRUE(IsEpubOf(dir / "out/x.epub", "A"));
}

TEST(CliConvert, UsageErrorsConvertNothing) {
  TempDir dir;
  SaveBook(dir, Book("One"), "one.rb");
  // In turn: no book, an unknown encoding, a malformed language tag, an unknown option, an option
  // without its value. All but the first also name a good book, so an empty output shows that the
  // arguments are judged before any conversion starts. Status 2 sets these apart from a book that
  // fails, which gives 1.
  const std::vector<std::string> cases[] = {
      {},
      {"one.rb", "--encoding", "klingon"},
      {"one.rb", "--language", "not a tag"},
      {"one.rb", "--bogus"},
      {"one.rb", "-o"},
  };
  for (const auto& args : cases) {
    const ProgramResult r = Convert(args, dir.path().string());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Try 'quarvel-cli convert --help'"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Files(dir.path()), std::vector<std::string>{"one.rb"});
  const ProgramResult help = testsupport::RunProgram(QUARVEL_CLI, {"convert", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: quarvel-cli convert [OPTIONS] BOOK..."), std::string::npos);
}

TEST(CliConvert, OptionsReachTheConversion) {
  TempDir dir;
  // CF F0 E8 are three Cyrillic letters in windows-1251. As UTF-8 they become D0 9F, D1 80 and D0
  // B8, the bytes looked for below. Read in a Western encoding, CF would give C3 8F instead, so
  // the match proves that --encoding reached both the page and the title.
  SaveBook(dir, RbWriter().Compressed("p.html", "<p>\xCF\xF0\xE8</p>").Info("TITLE=\xCF\n"), "ru.rb");
  const ProgramResult r = Convert({"ru.rb", "--encoding", "windows-1251", "--language", "ru"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  const EpubFile epub(dir / "ru.epub");
  EXPECT_NE(epub.Data("EPUB/text/p.xhtml").find("<p>\xD0\x9F\xD1\x80\xD0\xB8</p>"), std::string::npos);
  EXPECT_NE(epub.Data("EPUB/package.opf").find("<dc:language>ru</dc:language>"), std::string::npos);
  EXPECT_NE(epub.Data("EPUB/package.opf").find("<dc:title>\xD0\x9F</dc:title>"), std::string::npos);
}

// A book without a cover picture gets the cover its thumbnail shows, drawn
// by the module the program loads, unless --no-cover; nothing about it on
// standard error.
TEST(CliConvert, ABookWithoutACoverGetsADrawnOneUnlessNoCover) {
  TempDir dir;
  SaveBook(dir, Book("Plain"), "plain.rb");
  const ProgramResult drawn = Convert({"plain.rb", "-o", "drawn.epub"}, dir.path().string());
  EXPECT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_EQ(drawn.err, "");
#ifdef QUARVEL_HAVE_COVER_MODULE
  const EpubFile epub(dir / "drawn.epub");
  EXPECT_NE(epub.Data("EPUB/package.opf")
                .find("href=\"images/cover.drawn.png\" media-type=\"image/png\" "
                      "properties=\"cover-image\""),
            std::string::npos);
  EXPECT_EQ(epub.Data("EPUB/images/cover.drawn.png").substr(1, 3), "PNG");
#endif
  const ProgramResult none = Convert({"plain.rb", "--no-cover", "-o", "none.epub"}, dir.path().string());
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(EpubFile(dir / "none.epub").Data("EPUB/package.opf").find("cover"), std::string::npos);
}

}  // namespace
}  // namespace quarvel
