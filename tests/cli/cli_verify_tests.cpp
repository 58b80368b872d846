// SPDX-License-Identifier: MIT
// quarvel-cli verify through its binary, and the books a command finds in
// directories: the exact problem lines of damaged books, encrypted entries
// told apart from damage, and a library with things in it that are no books.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/Cli.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testsupport::CompressedEntryBytes;
using testsupport::Pattern;
using testsupport::ProgramResult;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::WriteFile;
using testsupport::ZlibCompress;

// QUARVEL_SOURCE_DIR has to be a string literal supplied by the build. The tests rely on what this
// book holds: eight entries, of which the seventh, "book.hidx", is encrypted, and no problems.
const std::string kSample = std::string(QUARVEL_SOURCE_DIR) + "/samples/sample.rb";

using testsupport::Cli;

// Every file beneath `dir`, relative, sorted.
std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> all;
  // Directories are listed as well as files, so an empty directory left behind by a command shows
  // up too.
  for (const auto& e : fs::recursive_directory_iterator(dir)) all.push_back(fs::relative(e.path(), dir).string());
  // The iteration order of a directory is unspecified, so the list is sorted to compare equal to a
  // literal one. The order is bytewise, which puts "nested" before "nested/deeper" and that before
  // "nested/two".
  std::sort(all.begin(), all.end());
  return all;
}

// An encrypted entry gets a line on standard output, but the book still counts as sound and the
// exit status stays 0.
TEST(CliVerify, SoundBooksAndEncryptedEntries) {
  TempDir dir;
  // A BODY names its page whatever the case of its letters; MENUMARK=1 says
  // the BODY page is the contents.
  const std::string plain = SaveBook(dir,
                                     RbWriter()
                                         .Info("TITLE=x\nBODY= P.HTML\r\nMENUMARK=1\n")
                                         .Stored("a.txt", "abc")
                                         .Compressed("p.html", Pattern(9000)),
                                     "plain.rb");
  // Entry types with bit 0 set cannot be read; they are named, not judged.
  const std::string locked =
      SaveBook(dir, RbWriter().Compressed("p.html", "<p>x</p>").Raw("secret.html", "scrambled", 9).Stored("k", "?", 1),
               "locked.rb");
  // Three books in one call, so that the closing summary line is printed too. The reports are
  // expected in the order of the arguments.
  const ProgramResult r = Cli({"verify", plain, locked, kSample});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Entries are numbered from 1 and the information record counts as one: plain.rb has its record,
  // a.txt and p.html, hence 3 entries. Lines about encrypted entries come before the verdict of
  // their own book. In locked.rb type 9 is 8 + 1, a compressed entry with bit 0 set, and type 1 is
  // bit 0 alone.
  EXPECT_EQ(r.out, plain + ": sound, 3 entries\n" + locked +
                       ": entry 2 \"secret.html\": encrypted: its content is not checked\n" + locked +
                       ": entry 3 \"k\": encrypted: its content is not checked\n" + locked + ": sound, 3 entries\n" +
                       kSample + ": entry 7 \"book.hidx\": encrypted: its content is not checked\n" + kSample +
                       ": sound, 8 entries\n"
                       "3 books checked: 3 sound, 0 with problems\n");
  // Nothing but problems and errors with --quiet.
  const ProgramResult quiet = Cli({"verify", "-q", plain, locked});
  // The lines about encrypted entries vanish along with the verdicts and the summary, which shows
  // that they do not rank as problems.
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
}

// Each case builds a book in memory, writes it to a directory of its own and compares the whole
// standard output with the expected lines, so an extra, missing or reordered problem fails the
// test.
TEST(CliVerify, DamagedBooksGiveOneLinePerProblem) {
  // One full page of 4096 bytes, compressed: the intact page that the cases below combine with
  // damage. Its own size varies with zlib, so the cases use page.size() instead of a number.
  const std::string page = ZlibCompress(Pattern(4096));
  // The first data byte of a book with `n` entries.
  const auto dataStart = [](int32_t n) { return RbWriter::kHeaderSize + 4 + 44 * n; };
  // Two more bad pages than are reported singly: pages 1 to 10 get a line each and the remaining
  // 12 - 10 = 2 are summed up in a last line.
  std::vector<std::string> twelveBad(12, "not zlib");
  // One damaged book and everything verify has to say about it.
  struct Case {
    const char* name;
    std::string book;
    // In the order of output: problems of the header or the table of contents first, then those of
    // the entries by number. For q.html, which shares its bytes with p.html, the overlap comes
    // before the damaged page.
    std::vector<std::string> problems;  // after "BOOK: "
  };
  // Intact as built; the first case cuts 20 bytes off its end. The header keeps the old size, and
  // p.html, written last, is the one entry that no longer fits, so two problems are due. Its pages
  // are not judged as well.
  const std::string sound =
      RbWriter().Info("TITLE=x\n").Stored("a.txt", "abc").Compressed("p.html", Pattern(9000)).Build();
  // CompressedEntryBytes takes the page count, the inflated length and the page data, and
  // optionally the page sizes to record in place of the real ones. That lets a case claim 5000
  // pages while holding one, or a second page of 100000 bytes. With 2 pages for 4096 bytes the
  // first page accounts for all of them, so an empty stream is right for the second. EntryAt adds
  // an entry that points at a given offset without data of its own: dataStart(3) + 3 lies inside
  // the 11 bytes of "hello world", so b.txt overlaps a.txt.
  const Case cases[] = {
      {"truncated",
       sound.substr(0, sound.size() - 20),
       {"the header gives the file size as " + std::to_string(sound.size()) + " bytes, but the file has " +
            std::to_string(sound.size() - 20),
        "entry 3 \"p.html\": lies beyond the end of the file"}},
      {"page table out of range",
       RbWriter()
           .Raw("p.html",
                CompressedEntryBytes(2, 8192, {page, page},
                                     std::vector<int32_t>{static_cast<int32_t>(page.size()), 100000}),
                8)
           .Build(),
       {"entry 1 \"p.html\": page 2 runs past the end of the entry"}},
      {"page sizes past the entry",
       RbWriter().Raw("p.html", CompressedEntryBytes(5000, 4096, {page}), 8).Build(),
       {"entry 1 \"p.html\": its page table (5000 pages) runs past the end of the entry"}},
      {"a page that inflates short",
       RbWriter().CompressedPages("p.html", {"abc"}, 4096).Build(),
       {"entry 1 \"p.html\": page 1 inflates to 3 bytes, not 4096"}},
      {"a page that inflates long",
       RbWriter().Raw("p.html", CompressedEntryBytes(1, 10, {ZlibCompress("0123456789ABC")}), 8).Build(),
       {"entry 1 \"p.html\": page 1 inflates to more than 10 bytes"}},
      {"bytes after a page's stream",
       RbWriter().Raw("p.html", CompressedEntryBytes(1, 4096, {page + "junk"}), 8).Build(),
       {"entry 1 \"p.html\": page 1 has 4 bytes after its zlib stream"}},
      {"bytes after the last page",
       RbWriter().Raw("p.html", CompressedEntryBytes(1, 4096, {page}) + "pad", 8).Build(),
       {"entry 1 \"p.html\": 3 bytes after its last page belong to no page"}},
      {"not zlib",
       RbWriter().Compressed("a.html", "fine").Raw("p.html", CompressedEntryBytes(1, 4096, {"zzzzz"}), 8).Build(),
       {"entry 2 \"p.html\": page 1 does not inflate (zlib: incorrect header check)"}},
      {"a page after one that stopped early is judged on its own bytes",
       RbWriter().Raw("p.html", CompressedEntryBytes(2, 4096, {"not zlib", ZlibCompress("")}), 8).Build(),
       {"entry 1 \"p.html\": page 1 does not inflate (zlib: incorrect header check)"}},
      {"many bad pages",
       RbWriter().Raw("p.html", CompressedEntryBytes(12, 12 * 4096, twelveBad), 8).Build(),
       {"entry 1 \"p.html\": page 1 does not inflate (zlib: incorrect header check)",
        "entry 1 \"p.html\": page 2 does not inflate (zlib: incorrect header check)",
        "entry 1 \"p.html\": page 3 does not inflate (zlib: incorrect header check)",
        "entry 1 \"p.html\": page 4 does not inflate (zlib: incorrect header check)",
        "entry 1 \"p.html\": page 5 does not inflate (zlib: incorrect header check)",
        "entry 1 \"p.html\": page 6 does not inflate (zlib: incorrect header check)",
        "entry 1 \"p.html\": page 7 does not inflate (zlib: incorrect header check)",
        "entry 1 \"p.html\": page 8 does not inflate (zlib: incorrect header check)",
        "entry 1 \"p.html\": page 9 does not inflate (zlib: incorrect header check)",
        "entry 1 \"p.html\": page 10 does not inflate (zlib: incorrect header check)",
        "entry 1 \"p.html\": 2 more pages are damaged"}},
      {"entries that share damaged data",
       RbWriter()
           .Raw("p.html", CompressedEntryBytes(2, 8192, {page, "not zlib"}), 8)
           .EntryAt("q.html", static_cast<int32_t>(CompressedEntryBytes(2, 8192, {page, "not zlib"}).size()),
                    dataStart(2), 8)
           .Build(),
       {"entry 1 \"p.html\": page 2 does not inflate (zlib: incorrect header check)",
        "entry 2 \"q.html\": overlaps entry 1 \"p.html\"",
        "entry 2 \"q.html\": page 2 does not inflate (zlib: incorrect header check)"}},
      {"overlapping entries",
       RbWriter().Stored("a.txt", "hello world").EntryAt("b.txt", 5, dataStart(3) + 3, 0).Stored("c.txt", "x").Build(),
       {"entry 2 \"b.txt\": overlaps entry 1 \"a.txt\""}},
      {"entries beyond the end and negative",
       RbWriter().Stored("a.txt", "abc").EntryAt("ghost.html", 100, 100000, 0).EntryAt("neg", -1, 300, 0).Build(),
       {"entry 2 \"ghost.html\": lies beyond the end of the file",
        "entry 3 \"neg\": has a negative offset or length (offset 300, length -1)"}},
      {"information record past the end",
       RbWriter().Stored("a.txt", "abc").Raw("book.info", "TITLE=x\n", 2, 5000).Build(),
       {"entry 2 \"book.info\": lies beyond the end of the file"}},
      {"table of contents past the end",
       RbWriter().Stored("a.txt", "abc").EntryCountField(50).Build(),
       {"the table of contents (50 entries at offset 296) runs past the end of the file"}},
      {"impossible entry count",
       RbWriter().Stored("a.txt", "abc").EntryCountField(5000).Build(),
       {"the table of contents claims 5000 entries (1 to 1000 can be read)"}},
      // What the reader still reads, but is not the entry's: a change to
      // the record would write over it.
      {"a record in the header",
       RbWriter().Stored("a.html", "abc").EntryAt("book.info", 40, 0, 2).Build(),
       {"entry 2 \"book.info\": lies in the header"}},
      {"a table of contents in the header",
       RbWriter().Stored("a.html", "abc").TocOffsetField(4).Build(),
       {"the table of contents (at offset 4) lies in the header"}},
      {"an entry over the table of contents",
       RbWriter().Stored("a.html", "abc").EntryAt("b.txt", 20, RbWriter::kHeaderSize + 10, 0).Build(),
       {"entry 2 \"b.txt\": overlaps the table of contents"}},
      {"BODY and MENUMARK naming no page",
       RbWriter()
           .Compressed("Intro.HTML", "<P>x</P>")
           .Stored("pic.png", "PNG")
           .Info("BODY=pic.png\nMENUMARK=gone.html\r\n")
           .Build(),
       {"entry 3 \"book.info\": BODY names \"pic.png\", which is no page of the book",
        "entry 3 \"book.info\": MENUMARK names \"gone.html\", which is no page of the book"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that the listing at the end of the loop sees the files of this
    // case alone.
    TempDir dir;
    const std::string book = dir / "book.rb";
    WriteFile(book, c.book);
    // The number of jobs must not change the lines or their order, so both runs are held to the
    // same text.
    for (const char* jobs : {"1", "2"}) {
      const ProgramResult r = Cli({"verify", "--jobs", jobs, book});
      // A problem in a book gives status 1 but is a finding, not an error: it goes to standard
      // output and standard error stays empty.
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "");
      // Nothing may follow the problem lines. With a single book there is no "books checked"
      // summary, unlike the call with three books above.
      std::string expected;
      for (const std::string& p : c.problems) expected += book + ": " + p + "\n";
      EXPECT_EQ(r.out, expected);
    }
    EXPECT_EQ(Tree(dir.path()), std::vector<std::string>{"book.rb"});  // nothing written
  }
}

// A file that is no book or cannot be opened is reported on standard error, unlike damage inside a
// book, and still makes the status 1.
TEST(CliVerify, BooksThatCannotBeCheckedAreErrors) {
  TempDir dir;
  WriteFile(dir / "text.rb", "plain text");
  const std::string text = dir / "text.rb", missing = dir / "missing.rb";
  // The option stands after the books to show that it is accepted there. The sound sample adds
  // nothing to the output, and the first failure does not keep the second from being reported.
  const ProgramResult r = Cli({"verify", text, missing, kSample, "-q"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "quarvel-cli: " + text +
                       ": not an RB book: the header is not recognised\n"
                       "quarvel-cli: " +
                       missing + ": cannot open: No such file or directory\n");
}

// A library: books with and without the .rb suffix, a Ruby script named
// x.rb, a nested directory, a text file, and a book nobody may read.
TEST(CliLibrary, BooksAreFoundByTheirLeadingBytes) {
  TempDir dir;
  const fs::path lib = dir / "lib";
  // Creates lib and lib/nested on the way, so the books saved below have their directories.
  fs::create_directories(lib / "nested/deeper");
  SaveBook(dir, RbWriter().Stored("a.txt", "one"), "lib/one.rb");
  SaveBook(dir, RbWriter().Stored("a.txt", "two"), "lib/nested/two_rb");
  SaveBook(dir, RbWriter().Stored("a.txt", "three"), "lib/nested/deeper/three.rb");
  // The suffix of a book but not its leading bytes: it must be passed over silently, neither
  // extracted nor counted as failed.
  WriteFile(lib / "x.rb", "puts 'hello'\n");
  WriteFile(lib / "nested/notes.txt", "notes");
  const std::string locked = SaveBook(dir, RbWriter().Stored("a.txt", "locked"), "lib/nested/locked.rb");
  fs::permissions(locked, fs::perms::none);
  // Root reads a file whatever its permissions say.
  const bool unreadable = access(locked.c_str(), R_OK) != 0;
  // For a user who can read it anyway, the book would be extracted as a fourth one and upset the
  // counts below, so it is taken out and the run must then succeed.
  if (!unreadable) fs::remove(locked);

  const std::string one = lib / "one.rb", two = lib / "nested/two_rb", three = lib / "nested/deeper/three.rb";
  // Two jobs, yet the report below has to come out in path order whichever book is finished first.
  const ProgramResult r = Cli({"extract", "-r", lib.string(), "-o", dir / "out", "--jobs", "2"});
  EXPECT_EQ(r.status, unreadable ? 1 : 0) << r.err;
  EXPECT_EQ(r.err, unreadable ? "quarvel-cli: " + locked + ": cannot open: Permission denied\n" : "");
  const std::string out = dir / "out";
  // Sorted by path, "nested/deeper/three.rb" comes before "nested/two_rb" and "one.rb" last. The
  // output directory repeats the layout of the library and drops the suffix, both ".rb" and "_rb".
  // The total is 5 + 3 + 3 = 11 bytes; an unreadable book counts as failed and not as done.
  EXPECT_EQ(r.out, three + ": 1 file, 5 bytes into " + out + "/nested/deeper/three\n  a.txt\n" + two +
                       ": 1 file, 3 bytes into " + out + "/nested/two\n  a.txt\n" + one + ": 1 file, 3 bytes into " +
                       out + "/one\n  a.txt\n" + (unreadable ? "3 books done, 1 failed" : "3 books done, 0 failed") +
                       ", 11 bytes written\n");
  // Nothing for x.rb, notes.txt or the locked book, not even an empty directory.
  EXPECT_EQ(Tree(dir / "out"),
            (std::vector<std::string>{"nested", "nested/deeper", "nested/deeper/three", "nested/deeper/three/a.txt",
                                      "nested/two", "nested/two/a.txt", "one", "one/a.txt"}));

  // The same books for the other commands; a directory without -r is refused.
  const ProgramResult verify = Cli({"verify", "--recursive", lib.string(), "-q"});
  // The unreadable book alone decides the status, since the other three are sound and -q leaves no
  // output for them.
  EXPECT_EQ(verify.status, unreadable ? 1 : 0);
  EXPECT_EQ(verify.out, "");
  const ProgramResult withoutR = Cli({"list", lib.string()});
  EXPECT_EQ(withoutR.status, 1);
  EXPECT_EQ(withoutR.err, "quarvel-cli: " + lib.string() + ": is a directory (give -r to search it for books)\n");
  fs::create_directories(dir / "scripts");
  WriteFile(dir / "scripts/x.rb", "puts 'hello'\n");
  // A search that finds no book is an error in itself, even though the directory holds a file with
  // the right suffix.
  const ProgramResult empty = Cli({"info", "-r", dir / "scripts"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "quarvel-cli: no RB books found\n");
  // Gives the owner back the rights taken away above. If the book was readable it has been
  // removed, and there is nothing to restore.
  if (unreadable) fs::permissions(locked, fs::perms::owner_all, fs::perm_options::add);
}

TEST(CliLibrary, ThousandsOfBooks) {
  TempDir dir;
  const std::string book = RbWriter().Compressed("p.html", "<p>page</p>").Build();
  for (int i = 0; i < 10; ++i) fs::create_directories(dir / ("d" + std::to_string(i)));
  // 300 books in each of the ten directories, for example number 27 as d7/b27. The names have no
  // suffix, so the books can be recognised by their content alone.
  for (int i = 0; i < 3000; ++i) WriteFile(dir / ("d" + std::to_string(i % 10) + "/b" + std::to_string(i)), book);
  const ProgramResult r = Cli({"verify", "-r", dir.path().string(), "--quiet"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const ProgramResult all = Cli({"verify", "-r", dir.path().string()});
  // One line for each of the 3000 books and one for the summary.
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 3001);
  EXPECT_NE(all.out.find("3000 books checked: 3000 sound, 0 with problems\n"), std::string::npos);
}

}  // namespace
}  // namespace quarvel
