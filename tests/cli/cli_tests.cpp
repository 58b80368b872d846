// SPDX-License-Identifier: MIT
// quarvel-cli through its binary: output, files written, exit statuses and
// the one-line error reports.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "frontend/Config.h"
#include "tests/support/Cli.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

using testsupport::ProgramResult;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::WriteFile;

using testsupport::Cli;

RbWriter SmallBook() {
  RbWriter w;
  w.Compressed("index.html", "<html><body><p>Hello</p></body></html>")
      .Stored("pic.gif", "GIF89a...")
      .Stored("book.hidx", "index data")
      .Stored("book.hkey", "key data")
      .Info(
          "TITLE=Small\nAUTHOR=Ann\nPUBLISHER=Pub\nGENRE=Tale\nGENERATOR=Test\nBODY=index.html\n"
          "URL=ebook:small\nMENUMARK=1\n");
  return w;
}

TEST(CliInfo, ShowsEveryField) {
  TempDir dir;
  const RbWriter w = SmallBook();
  const std::string book = SaveBook(dir, w);
  const ProgramResult r = Cli({"info", book});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Title:      Small\n"
            "Author:     Ann\n"
            "Publisher:  Pub\n"
            "Genre:      Tale\n"
            "Generator:  Test\n"
            "Body:       index.html\n"
            "RbName:     small\n"
            "Menu mark:  yes\n"
            "Dictionary: no\n"
            "Created:    0000-00-00\n"
            "File size:  " +
                std::to_string(w.Build().size()) +
                "\n"
                "Size field: " +
                std::to_string(w.Build().size()) +
                "\n"
                "TOC offset: 296\n"
                "Entries:    5\n");
}

TEST(CliList, AHeaderLineThenOneTabSeparatedLinePerEntry) {
  TempDir dir;
  RbWriter w;
  w.Stored("a.txt", "abc", 3).Raw(std::string("new\nline", 8), "x", 0);
  const ProgramResult r = Cli({"list", SaveBook(dir, w)});
  EXPECT_EQ(r.status, 0);
  const int32_t data = RbWriter::kHeaderSize + 4 + 88;
  EXPECT_EQ(r.out, "INDEX\tNAME\tLENGTH\tOFFSET\tTYPE\tKIND\n1\ta.txt\t3\t" + std::to_string(data) +
                       "\t3\tencrypted\n2\tnew\\x0Aline\t1\t" + std::to_string(data + 3) + "\t0\tstored\n");
}

TEST(CliList, ThousandEntries) {
  TempDir dir;
  RbWriter w;
  for (int i = 1; i <= 1000; ++i) w.Stored("entry" + std::to_string(i) + ".txt", std::to_string(i));
  const ProgramResult r = Cli({"list", SaveBook(dir, w)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1001);
  EXPECT_NE(r.out.find("\n1000\tentry1000.txt\t4\t"), std::string::npos);
}

TEST(CliExtract, DefaultDirectorySkipsIndexEntries) {
  TempDir dir;
  const std::string book = SaveBook(dir, SmallBook(), "small.rb");
  const ProgramResult r = Cli({"extract", book});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = dir / "small";
  const size_t bytes =
      ReadFile(out + "/index.html").size() + ReadFile(out + "/pic.gif").size() + ReadFile(out + "/book.info").size();
  EXPECT_EQ(r.out, book + ": 3 files, " + std::to_string(bytes) + " bytes into " + out +
                       ", 2 index entries skipped\n  index.html\n  pic.gif\n  book.info\n");
  EXPECT_EQ(ReadFile(out + "/index.html"), "<html><body><p>Hello</p></body></html>");
  EXPECT_FALSE(std::filesystem::exists(out + "/book.hidx"));
  EXPECT_FALSE(std::filesystem::exists(out + "/book.hkey"));
}

TEST(CliExtract, AllAndOutputOption) {
  TempDir dir;
  const std::string book = SaveBook(dir, SmallBook());
  const ProgramResult r = Cli({"extract", "--all", book, "--output=" + (dir / "x/y")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = std::to_string(std::filesystem::file_size(dir / "x/y/index.html") + 9 + 10 + 8 +
                                           std::filesystem::file_size(dir / "x/y/book.info"));
  EXPECT_EQ(r.out, book + ": 5 files, " + bytes + " bytes into " + (dir / "x/y") +
                       "\n  index.html\n  pic.gif\n  book.hidx\n  book.hkey\n  book.info\n");
  EXPECT_EQ(ReadFile(dir / "x/y/book.hkey"), "key data");
}

TEST(CliExtract, ThousandEntries) {
  TempDir dir;
  RbWriter w;
  for (int i = 1; i <= 1000; ++i) w.Compressed("p" + std::to_string(i) + ".html", "page " + std::to_string(i));
  const ProgramResult r = Cli({"extract", SaveBook(dir, w, "big.rb")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "big/p1000.html"), "page 1000");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "big"), {}), 1000);
}

TEST(CliExtract, SampleBookGivesBackItsSources) {
  TempDir dir;
  const std::filesystem::path src = std::filesystem::path(QUARVEL_SOURCE_DIR) / "samples/src";
  const ProgramResult r = Cli({"extract", "--all", "--no-image-fix",
                               std::string(QUARVEL_SOURCE_DIR) + "/samples/sample.rb", "-o", dir / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name :
       {"index.html", "fox.html", "hare.html", "more.html", "fox.gif", "hare.jpg", "book.hidx", "book.info"})
    EXPECT_EQ(ReadFile(std::filesystem::path(dir / "out") / name), ReadFile(src / name)) << name;
}

// The sample is a RocketPublisher book: its pages refer to fox.gif and
// hare.jpg, with double and with single quotes.
TEST(CliExtract, SampleBookPagesReferToPngFilesThatExist) {
  TempDir dir;
  std::filesystem::copy_file(std::string(QUARVEL_SOURCE_DIR) + "/samples/sample.rb", dir / "sample.rb");
  // A relative book path and output directory, for the extraction and for
  // the image fix of every page.
  const ProgramResult r = Cli({"extract", "sample.rb", "-o", "out"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::filesystem::path out = dir / "out";
  const std::filesystem::path src = std::filesystem::path(QUARVEL_SOURCE_DIR) / "samples/src";
  size_t bytes = 0;
  for (const char* name : {"index.html", "fox.html", "hare.html", "more.html", "fox.gif", "hare.jpg", "book.info"})
    bytes += ReadFile(src / name).size();
  EXPECT_EQ(r.out, "sample.rb: 7 files, " + std::to_string(bytes) +
                       " bytes into out, 1 index entry skipped, image references fixed\n"
                       // The files by the names they have at the end.
                       "  index.html\n  fox.html\n  hare.html\n  more.html\n  fox.png\n  hare.png\n  book.info\n");
  EXPECT_EQ(ReadFile(out / "fox.png"), ReadFile(src / "fox.gif"));
  EXPECT_EQ(ReadFile(out / "hare.png"), ReadFile(src / "hare.jpg"));
  EXPECT_FALSE(std::filesystem::exists(out / "fox.gif"));
  EXPECT_FALSE(std::filesystem::exists(out / "hare.jpg"));
  for (const char* page : {"index.html", "fox.html", "hare.html", "more.html"}) {
    const std::string text = ReadFile(out / page);
    // The source with every line end turned into CR LF and the references
    // renamed, nothing else.
    std::string expected;
    for (char c : ReadFile(src / page)) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"\"fox.gif\"", "\"fox.png\""}, {"'hare.jpg'", "'hare.png'"}})
      for (size_t p = expected.find(from); p != std::string::npos; p = expected.find(from, p + 1))
        expected.replace(p, from.size(), to);
    EXPECT_EQ(text, expected) << page;
  }
  EXPECT_NE(ReadFile(out / "hare.html").find("<IMG SRC='hare.png' ALT='The race'>\r\n"), std::string::npos);
  EXPECT_NE(ReadFile(out / "fox.html").find("<IMG SRC=\"fox.png\" ALT=\"The fox\">\r\n"), std::string::npos);
}

// The image fix renamed fox.gif to fox.png the first time; the second run
// writes fox.gif again, and the fix's rename replaces the png the first run
// left, so nothing more is there than after the first.
TEST(CliExtract, ASecondRunLeavesTheSameFiles) {
  TempDir dir;
  const std::string book = std::string(QUARVEL_SOURCE_DIR) + "/samples/sample.rb";
  const auto files = [&] {
    std::map<std::string, std::string> all;
    for (const auto& e : std::filesystem::directory_iterator(dir / "out"))
      all[e.path().filename().string()] = ReadFile(e.path());
    return all;
  };
  const ProgramResult first = Cli({"extract", book, "-o", dir / "out"});
  ASSERT_EQ(first.status, 0) << first.err;
  const auto afterFirst = files();
  EXPECT_EQ(afterFirst.count("fox.gif"), 0u);
  EXPECT_EQ(afterFirst.count("fox.png"), 1u);
  const ProgramResult second = Cli({"extract", book, "-o", dir / "out"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(files(), afterFirst);
}

TEST(CliExtract, ImageFixOnlyForRocketPublisherBooks) {
  struct Case {
    std::string generator;
    std::vector<std::string> flags;
    bool fixed;
  };
  const Case cases[] = {
      {"RocketPublisher", {}, true},
      {"RocketPublisher 2.1", {}, true},
      {"rocketpublisher", {}, false},
      {"Rocket", {}, false},
      {"RocketPublisher", {"--no-image-fix"}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RbWriter w;
    w.Compressed("page.html", "<IMG SRC='pic.gif'>\n").Stored("pic.gif", "GIF").Info("GENERATOR=" + c.generator + "\n");
    std::vector<std::string> args = {"extract", SaveBook(dir, w, "b.rb")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ProgramResult r = Cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::filesystem::exists(dir / "b/pic.png"), c.fixed) << c.generator;
    EXPECT_EQ(ReadFile(dir / "b/page.html"), c.fixed ? "<IMG SRC='pic.png'>\r\n" : "<IMG SRC='pic.gif'>\n")
        << c.generator;
  }
}

TEST(CliExtract, ImageFixErrorNamesTheEntry) {
  TempDir dir;
  RbWriter w;
  // The page refers to itself, so the fix renames its TOC slot to x.png and
  // saves it there, where a directory stands in the way.
  w.Stored("x.html", "<IMG SRC='x.html'>").Info("GENERATOR=RocketPublisher\n");
  const std::string book = SaveBook(dir, w, "b.rb");
  std::filesystem::create_directories(dir / "b/x.png");
  const ProgramResult r = Cli({"extract", book});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quarvel-cli: " + book + ": cannot fix the image references of entry 1 \"x.html\" in \"" +
                       (dir / "b") + "\": cannot create file \"" + (dir / "b/x.png") + "\": Is a directory\n");
  EXPECT_EQ(ReadFile(dir / "b/x.html"), "<IMG SRC='x.html'>");
}

// A download folder whose "story" is a link into the home directory: the
// book named story.rb must not write there, nor through links inside a
// directory of its own.
TEST(CliExtract, NeverWritesThroughLinks) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "downloads");
  WriteFile(dir / "home/.bashrc", "mine");
  RbWriter w;
  w.Stored(".bashrc", "evil").Stored("victim.txt", "new");
  const std::string book = SaveBook(dir, w, "downloads/story.rb");
  fs::create_directory_symlink("../home", dir / "downloads/story");
  ProgramResult r = Cli({"extract", book});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quarvel-cli: " + book + ": the output directory \"" + (dir / "downloads/story") +
                       "\" is a symbolic link\n");
  EXPECT_EQ(ReadFile(dir / "home/.bashrc"), "mine");

  // Into a directory given with -o that holds a planted link.
  fs::create_directories(dir / "out");
  fs::create_symlink(dir / "home/.bashrc", dir / "out/.bashrc");
  r = Cli({"extract", book, "-o", dir / "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "home/.bashrc"), "mine");
  EXPECT_FALSE(fs::is_symlink(dir / "out/.bashrc"));
  EXPECT_EQ(ReadFile(dir / "out/.bashrc"), "evil");
}

TEST(CliExtract, AnEntryThatCannotBeAFileIsReportedTheRestWritten) {
  TempDir dir;
  RbWriter w;
  w.Stored("..", "up").Stored("ok.txt", "fine").Stored("", "nameless");
  const std::string book = SaveBook(dir, w, "b.rb");
  const ProgramResult r = Cli({"extract", book});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, book + ": 1 file, 4 bytes into " + (dir / "b") + "\n  ok.txt\n");
  EXPECT_EQ(r.err, "quarvel-cli: " + book + ": entry 1 \"..\": its name cannot be a file name; not written\n" +
                       "quarvel-cli: " + book + ": entry 3 \"\": its name cannot be a file name; not written\n");
  EXPECT_EQ(ReadFile(dir / "b/ok.txt"), "fine");
}

// Found by its first bytes under a name of three characters, a book has no
// directory of its own to go to, and is not extracted beside itself.
TEST(CliExtract, ABookWithAShortNameNeedsAnOutputDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir / "lib");
  WriteFile(dir / "lib/keep.txt", "keep");
  const std::string book = SaveBook(dir, RbWriter().Stored("keep.txt", "overwritten"), "lib/abc");
  const ProgramResult r = Cli({"extract", "-r", dir / "lib"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quarvel-cli: " + book + ": no output directory can be made from this path; give one with -o\n");
  EXPECT_EQ(ReadFile(dir / "lib/keep.txt"), "keep");
}

TEST(CliExtract, MemoryStaysBoundedWhateverTheEntriesClaim) {
#ifdef QUARVEL_SANITIZED
  GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#else
  // Under a 96 MiB address-space limit (the libraries the EPUB conversion
  // brings, ICU's data above all, and Qt's Gui library, which create draws
  // its pictures with, map some 80 MiB before main): a 64 MiB
  // stored entry is copied through a fixed buffer, and entries claiming
  // 2^31 - 1 bytes or the most pages allocate nothing by what they claim.
  // One malloc arena: a worker that finds the main arena busy would reserve
  // 64 MiB of address space for one of its own, which a loaded machine
  // makes happen at random. Two threads: each worker's stack takes 8 MiB of
  // the limit, so with one per core the room left after the stacks
  // depended on the machine's cores and the program's size, and the last
  // allocations failed on some machines and builds and not on others.
  TempDir dir;
  const std::string page = testsupport::ZlibCompress(std::string(4096, 'x'));
  RbWriter w;
  w.Stored("big.bin", std::string(64 << 20, 'b'))
      .Raw("huge.html", testsupport::CompressedEntryBytes(1, 0x7FFFFFFF, {page}), 8)
      .Raw("pages.html", testsupport::CompressedEntryBytes(100000, 0x7FFFFFFF, {page}, std::vector<int32_t>(100000, 0)),
           8)
      .Raw("claims.txt", "tiny", 0, 0x7FFFFFFF);
  const std::string book = SaveBook(dir, w);
  const ProgramResult r = testsupport::RunProgram(
      "/bin/sh", {"-c", "ulimit -v 98304 && MALLOC_ARENA_MAX=1 exec \"$0\" extract -j 2 \"$1\" -o \"$2\"", QUARVEL_CLI,
                  book, dir / "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::filesystem::file_size(dir / "out/big.bin"), 64u << 20);
  EXPECT_EQ(std::filesystem::file_size(dir / "out/huge.html"), 4096u);
  // pages.html: its second page has no data (size 0), which ends it.
  EXPECT_NE(r.err.find("\"pages.html\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("page data cut short"), std::string::npos) << r.err;
#endif
}

// Entries that share their data may claim to hold any amount: a book that
// would write more than 1000 times its size (and over 1 GiB) is refused
// before anything is made, unless --no-size-limit lets it go on.
TEST(CliExtract, ABookThatWouldWriteFarMoreThanItHoldsIsRefused) {
  TempDir dir;
  // Page 2 of the shared data is damaged, so that the run let go stops soon.
  const std::string book = SaveBook(dir, testsupport::SharedDataBook(999, 300, true), "shared.rb");
  const std::string size = std::to_string(std::filesystem::file_size(book));
  const ProgramResult r = Cli({"extract", book});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quarvel-cli: " + book +
                       ": its entries would write 1227571205 bytes, more than 1000 times the book's " + size +
                       " bytes; --no-size-limit extracts it all the same\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "shared"));

  const ProgramResult allowed = Cli({"extract", "--no-size-limit", book});
  EXPECT_EQ(allowed.status, 1);
  EXPECT_EQ(allowed.err, "quarvel-cli: " + book +
                             ": the book is damaged: entry 2 \"p1.html\": a page does not inflate (zlib error -3: "
                             "incorrect header check)\n");
  EXPECT_EQ(ReadFile(dir / "shared/a.txt"), "hello");
  EXPECT_FALSE(std::filesystem::exists(dir / "shared/p1.html"));
}

// Several books: each into a directory of its own, one line each in the
// order given, a failing book on standard error without stopping the others.
TEST(CliExtractBooks, EachIntoItsOwnDirectoryFailuresReportedOthersDone) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  SaveBook(dir, RbWriter().Compressed("p.html", testsupport::Pattern(20000)).Stored("s.bin", "one"), "a/one.rb");
  SaveBook(dir, RbWriter().Compressed("p.html", testsupport::Pattern(9000, 3)), "b/two.rb");
  // Fails on its second page: nothing of the entry is left.
  SaveBook(dir,
           RbWriter().Raw("bad.html",
                          testsupport::CompressedEntryBytes(
                              2, 8192, {testsupport::ZlibCompress(testsupport::Pattern(4096)), "not zlib"}),
                          8),
           "bad.rb");
  const std::string one = dir / "a/one.rb", two = dir / "b/two.rb", bad = dir / "bad.rb", missing = dir / "missing.rb";
  for (const char* jobs : {"1", "2", "3"}) {
    SCOPED_TRACE(jobs);
    const std::string out = dir / ("out" + std::string(jobs));
    const ProgramResult r = Cli({"extract", one, bad, missing, two, "-o", out, "--jobs", jobs});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, one + ": 2 files, 20003 bytes into " + out + "/one\n  p.html\n  s.bin\n" + two +
                         ": 1 file, 9000 bytes into " + out +
                         "/two\n  p.html\n2 books done, 2 failed, 29003 bytes written\n");
    EXPECT_EQ(r.err, "quarvel-cli: " + bad +
                         ": the book is damaged: entry 1 \"bad.html\": a page does not inflate "
                         "(zlib error -3: incorrect header check)\n"
                         "quarvel-cli: " +
                         missing + ": cannot open: No such file or directory\n");
    EXPECT_EQ(ReadFile(out + "/one/p.html"), testsupport::Pattern(20000));
    EXPECT_EQ(ReadFile(out + "/two/p.html"), testsupport::Pattern(9000, 3));
    EXPECT_TRUE(std::filesystem::is_empty(out + "/bad"));
    EXPECT_FALSE(std::filesystem::exists(out + "/missing"));
  }
  // Without -o, each beside its book.
  const ProgramResult r = Cli({"extract", one, two});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "a/one/s.bin"), "one");
  EXPECT_EQ(ReadFile(dir / "b/two/p.html"), testsupport::Pattern(9000, 3));
}

TEST(CliExtractBooks, BooksThatWouldShareADirectoryAreRefused) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  const std::string first = SaveBook(dir, RbWriter().Stored("t.txt", "first"), "a/same.rb");
  const std::string second = SaveBook(dir, RbWriter().Stored("t.txt", "second"), "b/same.rb");
  const std::string shortName = SaveBook(dir, RbWriter().Stored("t.txt", "x"), "x");
  const std::string out = dir / "out";
  const ProgramResult r = Cli({"extract", first, second, shortName, "-o", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            first + ": 1 file, 5 bytes into " + out + "/same\n  t.txt\n1 book done, 2 failed, 5 bytes written\n");
  EXPECT_EQ(r.err, "quarvel-cli: " + second + ": its output directory \"" + out + "/same\" is already that of \"" +
                       first + "\"\nquarvel-cli: " + shortName +
                       ": no output directory can be made from this file name\n");
  EXPECT_EQ(ReadFile(out + "/same/t.txt"), "first");
  // The same book twice, without -o: one directory, so the second is refused.
  const ProgramResult twice = Cli({"extract", first, first});
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("is already that of"), std::string::npos) << twice.err;
}

TEST(CliErrors, OneLineNamingTheBookAndStatusOne) {
  TempDir dir;
  WriteFile(dir / "text.rb", "this is not a book");
  SaveBook(dir, RbWriter().Raw("bad.html", testsupport::CompressedEntryBytes(1, 4096, {"zzzzz"}), 8), "bad.rb");
  SaveBook(dir, RbWriter().Raw("book.info", "TITLE=x\n", 2, 5000), "cutinfo.rb");
  const std::string whole = RbWriter().Stored("a", "b").Stored("c", "d").Compressed("index.html", "<p>x</p>").Build();
  WriteFile(dir / "truncated.rb", whole.substr(0, whole.size() - 12));
  SaveBook(dir, RbWriter().Stored("a", "b").TocOffsetField(-4), "badtoc.rb");
  const std::string text = dir / "text.rb", missing = dir / "missing.rb", bad = dir / "bad.rb",
                    cut = dir / "cutinfo.rb", truncated = dir / "truncated.rb", badToc = dir / "badtoc.rb";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"info", missing}, "quarvel-cli: " + missing + ": cannot open: No such file or directory\n"},
      {{"list", text}, "quarvel-cli: " + text + ": not an RB book: the header is not recognised\n"},
      {{"extract", text}, "quarvel-cli: " + text + ": not an RB book: the header is not recognised\n"},
      {{"info", cut},
       "quarvel-cli: " + cut + ": the book is damaged: its information record lies beyond the end of the file\n"},
      {{"extract", bad},
       "quarvel-cli: " + bad +
           ": the book is damaged: entry 1 \"bad.html\": a page does not inflate (zlib error -3: incorrect header "
           "check)\n"},
      {{"extract", truncated},
       "quarvel-cli: " + truncated + ": the book is damaged: entry 3 \"index.html\" lies beyond the end of the file\n"},
      {{"info", badToc},
       "quarvel-cli: " + badToc +
           ": the book is damaged: the table of contents offset -4 is not a place in the file\n"},
      {{"list", dir.path().string()},
       "quarvel-cli: " + dir.path().string() + ": is a directory (give -r to search it for books)\n"},
      {{"extract", "x"}, "quarvel-cli: x: no output directory can be made from this path; give one with -o\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Cli(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "text"));
}

// A FIFO named as a book is refused at once, never waited for (a read, or
// the open itself, would wait for a writer forever); so is a device. The
// harness gives each run a generous time limit, only so that a fault cannot
// hang the suite.
TEST(CliErrors, ABookThatIsNoRegularFileIsRefused) {
  TempDir dir;
  const std::string fifo = dir / "fifo.rb";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> commands = {
      {"info", "BOOK"},
      {"list", "BOOK"},
      {"verify", "BOOK"},
      {"extract", "BOOK"},
      {"convert", "BOOK"},
      {"cat", "BOOK", "1"},
      {"excerpt", "BOOK", "1", "0"},
  };
  for (const std::string& book : {fifo, std::string("/dev/null")}) {
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(book + " " + command[0]);
      std::vector<std::string> args = {"60", QUARVEL_CLI};
      for (const std::string& a : command) args.push_back(a == "BOOK" ? book : a);
      if (command[0] == "convert") args.insert(args.end(), {"-o", dir / "out.epub"});
      const ProgramResult r = testsupport::RunProgram("timeout", args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "quarvel-cli: " + book + ": cannot open: not a regular file\n");
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // nothing written
}

// Help, the version and usage errors of every command: status 2, nothing on
// standard output, the fault and a pointer to --help on standard error.
// quarvel-cli loads only what its reading commands use, and hands the
// others to its other half; without that half it says so and fails.
TEST(CliHalves, TheReadingHalfLoadsNoneOfTheOthersLibraries) {
  const ProgramResult loaded = testsupport::RunProgram(QUARVEL_CLI, {"--version"}, "", {"LD_TRACE_LOADED_OBJECTS=1"});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  ASSERT_NE(loaded.out.find("libc.so"), std::string::npos) << loaded.out;
  for (const char* library : {"libxml2", "libicu", "libzip", "libcrypto", "libsqlite3", "libQt", "libusb", "libpng"})
    EXPECT_EQ(loaded.out.find(library), std::string::npos) << library << " in\n" << loaded.out;

  TempDir dir;
  const std::string alone = dir / "quarvel-cli";
  WriteFile(alone, ReadFile(QUARVEL_CLI));
  ASSERT_EQ(chmod(alone.c_str(), 0755), 0);
  const std::string book = SaveBook(dir, SmallBook(), "small.rb");
  EXPECT_EQ(testsupport::RunProgram(alone, {"info", book}).status, 0);
  const ProgramResult convert = testsupport::RunProgram(alone, {"convert", book});
  EXPECT_EQ(convert.status, 1);
  EXPECT_NE(convert.err.find("quarvel-cli: cannot run \""), std::string::npos) << convert.err;
  EXPECT_NE(convert.err.find("quarvel-cli-full\", which does this command: No such file or directory"),
            std::string::npos)
      << convert.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "small.epub"));
}

TEST(CliUsage, HelpVersionAndUsageErrorsOfEveryCommand) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // the start of standard output
    std::string err;  // all of standard error; for status 2 its first line
  };
  const std::string version = std::string("quarvel-cli ") + config::kProjectVersion + "\n";
  const Case cases[] = {
      {{"--help"}, 0, "Reads e-books in the RB container format", ""},
      {{"help"}, 0, "Reads e-books in the RB container format", ""},
      {{"--version"}, 0, version, ""},
      {{"info", "--help"}, 0, "Shows what each BOOK says about itself", ""},
      {{"help", "info"}, 0, "Shows what each BOOK says about itself", ""},
      {{"list", "-h"}, 0, "One line per entry after a header line", ""},
      {{"verify", "--help"}, 0, "Checks each BOOK without writing anything", ""},
      {{"extract", "--help"}, 0, "Writes every entry of each BOOK as a file", ""},
      {{"help", "convert"}, 0, "Writes each BOOK as an EPUB 3 file", ""},
      {{"cat", "--help"}, 0, "Writes the content of one entry to standard output", ""},
      {{"excerpt", "-h"}, 0, "Prints the text of a compressed entry", ""},
      {{"frobnicate"}, 2, "", "quarvel-cli: unknown command 'frobnicate'"},
      {{"help", "frobnicate"}, 2, "", "quarvel-cli help: no command 'frobnicate'"},
      {{"--bogus"}, 2, "", "quarvel-cli: unknown option '--bogus'"},
      {{"info"}, 2, "", "quarvel-cli info: BOOK is required"},
      {{"list"}, 2, "", "quarvel-cli list: BOOK is required"},
      {{"verify", "--json"}, 2, "", "quarvel-cli verify: BOOK is required"},
      {{"extract"}, 2, "", "quarvel-cli extract: BOOK is required"},
      {{"convert"}, 2, "", "quarvel-cli convert: BOOK is required"},
      {{"extract", "a.rb", "--bogus"}, 2, "", "quarvel-cli extract: The following argument was not expected: --bogus"},
      {{"extract", "a.rb", "-o"}, 2, "", "quarvel-cli extract: --output: 1 required DIR missing"},
      {{"extract", "a.rb", "--jobs", "0"}, 2, "", "quarvel-cli extract: --jobs: Value 0 not in range 1 to 256"},
      {{"verify", "a.rb", "--jobs=257"}, 2, "", "quarvel-cli verify: --jobs: Value 257 not in range 1 to 256"},
      {{"list", "a.rb", "-j", "2x"}, 2, "", "quarvel-cli list: --jobs: Value 2x not in range 1 to 256"},
      {{"cat", "a.rb"}, 2, "", "quarvel-cli cat: ENTRY is required"},
      {{"cat", "a.rb", "1", "--offset", "-5"}, 2, "", "quarvel-cli cat: --offset: needs a number of bytes, not '-5'"},
      {{"cat", "a.rb", "1", "--length=12x"}, 2, "", "quarvel-cli cat: --length: needs a number of bytes, not '12x'"},
      {{"cat", "a.rb", "1", "--offset"}, 2, "", "quarvel-cli cat: --offset: 1 required N missing"},
      {{"cat", "a.rb", "1", "2"}, 2, "", "quarvel-cli cat: The following argument was not expected: 2"},
      {{"excerpt", "a.rb", "1"}, 2, "", "quarvel-cli excerpt: POS is required"},
      {{"excerpt", "a.rb", "1", "2147483648"},
       2,
       "",
       "quarvel-cli excerpt: POS: Value 2147483648 not in range 0 to 2147483647"},
      {{"convert", "a.rb", "--encoding", "klingon"}, 2, "", "quarvel-cli convert: unknown encoding \"klingon\""},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Cli(c.args);
    const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << what;
    if (c.status != 2) {
      EXPECT_EQ(r.err, c.err) << what;
      continue;
    }
    EXPECT_EQ(r.out, "") << what;
    // The command's own help is pointed to.
    const std::string command = c.err.substr(0, c.err.find(':'));
    const std::string help = command == "quarvel-cli help" ? "quarvel-cli" : command;
    EXPECT_EQ(r.err, c.err + "\nTry '" + help + " --help'.\n") << what;
  }
  // Without a command: the help, on standard error.
  const ProgramResult bare = Cli({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_NE(bare.err.find("Usage: quarvel-cli [OPTIONS] COMMAND"), std::string::npos) << bare.err;
}

// A value given with '=' is the value: nothing after '=' is a usage error
// naming the option (CLI11 alone would take the next argument, the book, as
// the value), as is a one-letter option glued to '=' (it would take "=x").
// Nothing is read or written.
TEST(CliUsage, AValueGivenWithEqualsIsNeverTheNextArgument) {
  struct Case {
    std::vector<std::string> args;  // BOOK stands for the book
    std::string err;                // the first line of standard error
  };
  const Case cases[] = {
      {{"info", "--jobs=", "BOOK"}, "quarvel-cli info: --jobs needs a value after '='"},
      {{"list", "-j=", "BOOK"}, "quarvel-cli list: -j needs a value after '='"},
      {{"verify", "BOOK", "--jobs="}, "quarvel-cli verify: --jobs needs a value after '='"},
      {{"extract", "-o=", "BOOK"}, "quarvel-cli extract: -o needs a value after '='"},
      {{"extract", "--output=", "BOOK"}, "quarvel-cli extract: --output needs a value after '='"},
      {{"extract", "-q", "--jobs=", "BOOK"}, "quarvel-cli extract: --jobs needs a value after '='"},
      {{"convert", "--encoding=", "BOOK"}, "quarvel-cli convert: --encoding needs a value after '='"},
      {{"convert", "--language=", "BOOK"}, "quarvel-cli convert: --language needs a value after '='"},
      {{"convert", "--output=", "BOOK"}, "quarvel-cli convert: --output needs a value after '='"},
      {{"convert", "BOOK", "-o="}, "quarvel-cli convert: -o needs a value after '='"},
      {{"convert", "-j=", "BOOK"}, "quarvel-cli convert: -j needs a value after '='"},
      {{"convert", "-o=out.epub", "BOOK"},
       "quarvel-cli convert: -o takes its value after a blank, not '=': -o out.epub or --output=out.epub"},
      {{"extract", "-j=2", "BOOK"}, "quarvel-cli extract: -j takes its value after a blank, not '=': -j 2 or --jobs=2"},
      {{"cat", "BOOK", "1", "--offset="}, "quarvel-cli cat: --offset needs a value after '='"},
      {{"cat", "--length=", "BOOK", "1"}, "quarvel-cli cat: --length needs a value after '='"},
  };
  TempDir dir;
  const std::string book = SaveBook(dir, SmallBook());
  for (const Case& c : cases) {
    std::vector<std::string> args;
    std::string what;
    for (const std::string& a : c.args) {
      args.push_back(a == "BOOK" ? book : a);
      what += " " + a;
    }
    const ProgramResult r = Cli(args, dir.path().string());
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.out, "") << what;
    const std::string command = c.err.substr(0, c.err.find(':'));
    EXPECT_EQ(r.err, c.err + "\nTry '" + command + " --help'.\n") << what;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"book.rb"}) << what;
  }
  // A value with '=' is taken as it is, and after "--" an argument is a book
  // whatever it looks like.
  EXPECT_EQ(Cli({"convert", "--output=" + (dir / "given.epub"), book}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "given.epub"));
  const ProgramResult dashes = Cli({"info", "--", "--jobs="}, dir.path().string());
  EXPECT_EQ(dashes.status, 1);
  EXPECT_EQ(dashes.err, "quarvel-cli: --jobs=: cannot open: No such file or directory\n");
}

}  // namespace
}  // namespace quarvel
