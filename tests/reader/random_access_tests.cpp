// SPDX-License-Identifier: MIT
// Random access to a compressed entry: ranges, the zero-byte cut, the
// Closed/Held/Open states, reads that fail part way, and the bounds a hostile
// book may break.

#include <gtest/gtest.h>

#include <climits>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "reader/EntryContent.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

using testsupport::CompressedEntryBytes;
using testsupport::CompressPages;
using testsupport::MessageOf;
using testsupport::Pattern;
using testsupport::RbWriter;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::ZlibCompress;

// Letters only (no zero byte), different in every page, so a byte out of
// place shows.
const std::string kText = Pattern(10000);  // three pages: 4096, 4096, 1808

using Book = testsupport::ProbedBook;

// Entry 1: the three-page text; 2: a stored entry; 3: a one-page text.
RbWriter ThreePages() {
  return RbWriter().Compressed("three.html", kText).Stored("pic.gif", "GIF89a").Compressed("one.html", "one page");
}

void ExpectClosed(Trbfile& r) {
  EXPECT_FALSE(r.OpenFlag());
  EXPECT_EQ(r.IsOpen(), 0);
  EXPECT_EQ(r.LenOpen(), 0);
  EXPECT_EQ(r.FRead(0, 10), "");
}

// Files this process holds open; the open stream is the only one a reader
// keeps between calls.
long OpenFiles() { return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}); }

TEST(FRead, RangesOfAThreePageEntry) {
  struct Case {
    const char* what;
    int32_t pos, len;
    size_t from, count;  // the expected bytes of kText
  };
  const Case cases[] = {
      {"end of page 1 and start of page 2", 4000, 200, 4000, 200},
      {"one byte each side of a page boundary", 4095, 2, 4095, 2},
      {"exactly page 2", 4096, 4096, 4096, 4096},
      {"the last ten bytes, Len cut at the end", 9990, 100, 9990, 10},
      {"page 3 holds 1808 bytes", 8192, 4096, 8192, 1808},
      {"the whole entry", 0, 10000, 0, 10000},
      {"Pos + Len beyond the 32-bit range", 9999, INT32_MAX, 9999, 1},
      {"Len 0 at a page start", 0, 0, 0, 0},
      {"Len 0 inside a page", 5000, 0, 0, 0},
      {"Pos equal to LenOpen", 10000, 10, 0, 0},
      {"Pos far beyond LenOpen", INT32_MAX, INT32_MAX, 0, 0},
      {"negative Pos", -1, 10, 0, 0},
      {"most negative Pos", INT32_MIN, INT32_MAX, 0, 0},
      {"negative Len", 100, -1, 0, 0},
  };
  // The same answers whether or not the caller announces sequential reads:
  // the table's order is anything but sequential.
  for (bool sequential : {false, true}) {
    Book b(ThreePages());
    b.reader.SetSequentialRead(sequential);
    b.reader.FOpen(1);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (sequential ? " (sequential)" : ""));
      EXPECT_EQ(b.reader.FRead(c.pos, c.len), kText.substr(c.from, c.count));
      EXPECT_TRUE(b.reader.OpenFlag());
      EXPECT_EQ(b.reader.IsOpen(), 1);
      EXPECT_EQ(b.reader.LenOpen(), 10000);
    }
  }
}

TEST(FRead, SequentialReadGivesWhatPositionedReadsGive) {
  struct Read {
    int32_t pos, len;
  };
  const std::vector<std::vector<Read>> patterns = {
      {{0, 8192}, {8192, 4096}},                // front to back, two pages then one
      {{0, 0}, {4096, 100}, {8192, 1808}},      // Len 0 still takes page 1
      {{0, 4096}, {4096, 4096}, {8192, 4096}},  // a page at a time
      {{8192, 10}, {0, 10}, {4096, 10}},        // not sequential at all
      {{100, 50}, {100, 50}},                   // the same page twice
  };
  for (const auto& reads : patterns) {
    std::vector<std::string> results[2];
    for (bool sequential : {false, true}) {
      Book b(ThreePages());
      b.reader.SetSequentialRead(sequential);
      b.reader.FOpen(1);
      for (const Read& r : reads) results[sequential].push_back(b.reader.FRead(r.pos, r.len));
      EXPECT_TRUE(b.reader.OpenFlag());
    }
    EXPECT_EQ(results[0], results[1]);
    for (size_t i = 0; i < reads.size(); ++i)
      EXPECT_EQ(results[1][i], kText.substr(static_cast<size_t>(reads[i].pos), static_cast<size_t>(reads[i].len)));
  }
}

TEST(FRead, AZeroByteEndsItsPagesShare) {
  // Zero bytes at 100 in page 1 and at 200 in page 2.
  std::string p1 = Pattern(4096), p2 = Pattern(4096, 5), p3 = Pattern(1808, 9);
  p1[100] = '\0';
  p2[200] = '\0';
  const std::string text = p1 + p2 + p3;
  struct Case {
    const char* what;
    int32_t pos, len;
    std::string expected;
  };
  const Case cases[] = {
      {"zero inside the range: the next page follows at once", 50, 4200, p1.substr(50, 50) + p2.substr(0, 154)},
      {"zero at the range's first byte", 100, 10, ""},
      {"zero just before the range", 101, 10, p1.substr(101, 10)},
      {"zero just after the range", 0, 100, p1.substr(0, 100)},
      {"zero as the range's last byte", 0, 101, p1.substr(0, 100)},
      {"a zero in two pages", 0, 10000, p1.substr(0, 100) + p2.substr(0, 200) + p3},
      {"zero at the start of the range's second page", 4000, 300, p1.substr(4000, 96) + p2.substr(0, 200)},
  };
  Book b(RbWriter().CompressedPages("zero.html", {p1, p2, p3}));
  b.reader.FOpen(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(b.reader.FRead(c.pos, c.len), c.expected);
  }
  EXPECT_TRUE(b.reader.OpenFlag());
}

TEST(FRead, AFailingPageClosesTheEntryAndKeepsThePagesBefore) {
  const auto pages = CompressPages(kText);
  std::string corrupt = pages[1];
  corrupt[corrupt.size() / 2] ^= 0x55;
  corrupt[corrupt.size() / 2 + 1] ^= 0x55;
  const std::string shortPage = ZlibCompress(Pattern(100, 3));
  const auto size = [](const std::string& p) { return static_cast<int32_t>(p.size()); };
  struct Case {
    const char* what;
    std::string entry;
    int32_t pos, len;
    size_t kept;  // bytes of kText returned
  };
  const Case cases[] = {
      {"corrupt middle page", CompressedEntryBytes(3, 10000, {pages[0], corrupt, pages[2]}), 0, 10000, 4096},
      {"middle page inflates short while data follows", CompressedEntryBytes(3, 10000, {pages[0], shortPage, pages[2]}),
       0, 10000, 4096},
      {"middle page with a negative size",
       CompressedEntryBytes(3, 10000, pages, std::vector<int32_t>{size(pages[0]), -1, size(pages[2])}), 0, 10000, 4096},
      {"middle page sized shorter than its stream",
       CompressedEntryBytes(3, 10000, pages, std::vector<int32_t>{size(pages[0]), 10, size(pages[2])}), 0, 10000, 4096},
      {"last page cut by the end of the book",
       CompressedEntryBytes(3, 10000, {pages[0], pages[1], pages[2].substr(0, 10)},
                            std::vector<int32_t>{size(pages[0]), size(pages[1]), size(pages[2])}),
       0, 10000, 8192},
      {"corrupt first page, Len 0: the page is still read", CompressedEntryBytes(3, 10000, {corrupt, corrupt, corrupt}),
       0, 0, 0},
      {"corrupt page where the range starts", CompressedEntryBytes(3, 10000, {pages[0], corrupt, pages[2]}), 5000, 10,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The bad entry is the book's last, so "the end of the book" is its own.
    Book b(RbWriter().Compressed("good.html", "fine").Raw("bad.html", c.entry, 8));
    const long before = OpenFiles();
    b.reader.FOpen(2);
    ASSERT_TRUE(b.reader.OpenFlag());
    EXPECT_EQ(b.reader.FRead(c.pos, c.len), kText.substr(0, c.kept));
    ExpectClosed(b.reader);
    EXPECT_EQ(OpenFiles(), before);  // the open stream is released
    b.reader.FOpen(1);
    EXPECT_EQ(b.reader.FRead(0, 10), "fine");
  }
}

TEST(FOpen, ClosedHeldAndOpen) {
  Book b(ThreePages());
  const long none = OpenFiles();

  // Held: a stored entry keeps the book but opens nothing to read.
  b.reader.FOpen(2);
  EXPECT_FALSE(b.reader.OpenFlag());
  EXPECT_EQ(b.reader.IsOpen(), 0);
  EXPECT_EQ(b.reader.LenOpen(), 0);
  EXPECT_EQ(b.reader.FRead(0, 10), "");
  EXPECT_EQ(OpenFiles(), none + 1);

  // Open: from Held, and from another open entry, without FClose between.
  b.reader.FOpen(1);
  EXPECT_TRUE(b.reader.OpenFlag());
  EXPECT_EQ(b.reader.IsOpen(), 1);
  EXPECT_EQ(b.reader.LenOpen(), 10000);
  b.reader.FOpen(3);
  EXPECT_EQ(b.reader.IsOpen(), 3);
  EXPECT_EQ(b.reader.LenOpen(), 8);
  EXPECT_EQ(b.reader.FRead(0, 100), "one page");
  EXPECT_EQ(OpenFiles(), none + 1);

  // Closed.
  b.reader.FClose();
  ExpectClosed(b.reader);
  EXPECT_EQ(OpenFiles(), none);
  b.reader.FOpen(2);
  b.reader.FClose();
  EXPECT_EQ(OpenFiles(), none);

  // Random access fires no event and leaves the progress alone.
  b.reader.SetProgressPos(5);
  b.reader.SetProgressMax(7);
  testsupport::EventLog log(b.reader);
  b.reader.FOpen(1);
  b.reader.FRead(0, 10000);
  b.reader.FClose();
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(b.reader.ProgressPos(), 5);
  EXPECT_EQ(b.reader.ProgressMax(), 7);
}

TEST(FOpen, WithoutEntriesNothingOpens) {
  Trbfile r;  // no Filename: probing fails with "cannot open"
  EXPECT_NO_THROW(r.FOpen(1));
  EXPECT_EQ(r.Probe(), ProbeError::CannotOpen);
  ExpectClosed(r);
}

TEST(FOpen, ProbesTheBookWhenNotYetDone) {
  TempDir dir;
  Trbfile r;  // no MaintainConsistancy
  r.SetFilename(SaveBook(dir, ThreePages()));
  r.FOpen(1);
  EXPECT_EQ(r.Nfiles(), 3);
  EXPECT_EQ(r.FRead(4000, 200), kText.substr(4000, 200));
}

TEST(FOpen, UnusableEntriesAreRefusedAndLeaveItClosed) {
  const auto page = CompressPages(Pattern(4096));
  const auto twoPages = CompressPages(Pattern(8192));
  struct Case {
    const char* what;
    std::string entry;
    std::string message;
  };
  const Case cases[] = {
      {"header cut by the end of the book", std::string("\x01\x00", 2), "read beyond end of file"},
      {"page sizes cut by the end of the book", CompressedEntryBytes(3, 10000, {}, std::vector<int32_t>{5}),
       "read beyond end of file"},
      {"negative page count", CompressedEntryBytes(-1, 10, {}), "negative page count or length (N = -1, L = 10)"},
      {"negative length", CompressedEntryBytes(1, -10, page), "negative page count or length (N = 1, L = -10)"},
      {"more pages than the page table holds", CompressedEntryBytes(8194, 10, {}), "page count 8194 exceeds 8193"},
      {"L one byte beyond its pages", CompressedEntryBytes(2, 8193, twoPages),
       "length 8193 needs more than the entry's 2 pages"},
      {"L but no pages", CompressedEntryBytes(0, 1, {}), "length 1 needs more than the entry's 0 pages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Book b(RbWriter().Compressed("good.html", "fine").Raw("bad.html", c.entry, 8));
    const long none = OpenFiles();
    b.reader.FOpen(1);
    EXPECT_EQ(MessageOf<EQuarvelError>([&] { b.reader.FOpen(2); }),
              "Cannot open entry 2 \"bad.html\" of \"" + b.reader.Filename() + "\": " + c.message);
    ExpectClosed(b.reader);
    EXPECT_EQ(OpenFiles(), none);
  }
}

TEST(FOpen, EntryOrIndexOutsideTheBookIsRefused) {
  Book b(RbWriter().Compressed("a.html", "a").EntryAt("far.html", 1, 1 << 30, 8).EntryAt("far.gif", 1, 1 << 30, 0));
  for (int32_t index : {0, -1, 4, INT32_MAX}) {
    b.reader.FOpen(1);
    EXPECT_EQ(MessageOf<EIndexError>([&] { b.reader.FOpen(index); }),
              "entry index " + std::to_string(index) + " is outside 1 .. 3");
    ExpectClosed(b.reader);
  }
  for (int32_t index : {2, 3}) {
    const std::string name = b.reader.EntryName(index);
    EXPECT_EQ(MessageOf<EReadError>([&] { b.reader.FOpen(index); }),
              "Cannot open entry " + std::to_string(index) + " \"" + name + "\" of \"" + b.reader.Filename() +
                  "\": seek beyond end of file");
    ExpectClosed(b.reader);
  }
}

TEST(FOpen, ABookGoneSinceProbingRaisesTheOpenError) {
  Book b(ThreePages());
  const std::string path = b.reader.Filename();
  std::filesystem::remove(path);
  EXPECT_EQ(MessageOf<EFOpenError>([&] { b.reader.FOpen(1); }), "Cannot open entry 1 \"three.html\" of \"" + path +
                                                                    "\": cannot open file \"" + path +
                                                                    "\": No such file or directory");
  ExpectClosed(b.reader);
}

TEST(FOpen, EntryOfTheLargestPageTableOpensToItsLastPage) {
  // 8193 pages: the first 8192 share one compressed page, the last is short.
  const std::string full = Pattern(4096), tail = "the last page";
  const std::string fullPage = ZlibCompress(full), tailPage = ZlibCompress(tail);
  std::vector<std::string> pages(8192, fullPage);
  pages.push_back(tailPage);
  const int32_t length = 8192 * 4096 + static_cast<int32_t>(tail.size());
  Book b(RbWriter().Raw("big.html", CompressedEntryBytes(8193, length, pages), 8));
  b.reader.FOpen(1);
  ASSERT_TRUE(b.reader.OpenFlag());
  EXPECT_EQ(b.reader.LenOpen(), length);
  EXPECT_EQ(b.reader.FRead(length - 4, 100), "page");
  EXPECT_EQ(b.reader.FRead(8191 * 4096 + 4000, 200), full.substr(4000) + tail.substr(0, 104));
  EXPECT_EQ(b.reader.FRead(4096 * 5000 + 7, 10), full.substr(7, 10));
}

TEST(FOpen, PagesThatDoNotFitAPageAreaStillReadRight) {
  // Page 1 stored without compression is larger compressed than inflated;
  // page 2 inflates to more than a page, of which the page's 4096 bytes count.
  const std::string p1 = Pattern(4096), p2 = Pattern(5000, 11), p3 = "end";
  const std::vector<std::string> pages = {ZlibCompress(p1, 0), ZlibCompress(p2), ZlibCompress(p3)};
  ASSERT_GT(pages[0].size(), 4096u);
  Book b(RbWriter().Raw("odd.html", CompressedEntryBytes(3, 8195, pages), 8));
  b.reader.FOpen(1);
  EXPECT_EQ(b.reader.FRead(0, 8195), p1 + p2.substr(0, 4096) + p3);
  EXPECT_EQ(b.reader.FRead(8190, 5), p2.substr(4094, 2) + p3);
  EXPECT_TRUE(b.reader.OpenFlag());
}

TEST(FRead, KeepsReadingTheEntryFOpenOpened) {
  // Writing Filename, or IsOpen, does not move the open entry: it is read
  // from the book and at the place FOpen found.
  TempDir dir;
  const std::string first = SaveBook(dir, RbWriter().Compressed("a.html", "first book's text"), "a.rb");
  const std::string second =
      SaveBook(dir, RbWriter().Stored("pad", std::string(500, 'x')).Compressed("b.html", "second"), "b.rb");
  Trbfile r;
  r.SetMaintainConsistancy(true);
  r.SetFilename(first);
  r.FOpen(1);
  r.SetFilename(second);
  EXPECT_EQ(r.FRead(0, 100), "first book's text");
  r.SetIsOpen(2);
  EXPECT_EQ(r.FRead(6, 4), "book");
  EXPECT_TRUE(r.OpenFlag());
}

// A reader given its book as an open file reads that file in every
// operation, whatever its path names later; EntryContent on the open file
// as well. Without it, the path is opened again and names the other book.
TEST(HeldBook, EveryReadComesFromTheFileOpened) {
  TempDir dir;
  const std::string path =
      SaveBook(dir, RbWriter().Compressed("a.html", "the first book, held").Stored("s.txt", "first"), "a.rb");
  const std::string other = SaveBook(
      dir, RbWriter().Stored("pad", std::string(100, 'x')).Compressed("a.html", "the other book").Stored("s", "2"),
      "b.rb");
  const auto file = std::make_shared<const FileStream>(path, FileStream::Mode::OpenRead);
  Trbfile r;
  r.SetMaintainConsistancy(true);
  r.SetFilename(path, file);
  ASSERT_EQ(r.Nfiles(), 2);
  std::filesystem::rename(other, path);

  r.FOpen(1);
  EXPECT_EQ(r.FRead(0, 100), "the first book, held");
  r.FClose();
  r.ExtractOffset(1, 4);
  EXPECT_EQ(r.Excerpt().substr(0, 16), "first book, held");
  std::filesystem::create_directory(dir / "out");
  r.ExtractFileTo(2, dir / "out");
  EXPECT_EQ(testsupport::ReadFile(dir / "out/s.txt"), "first");
  std::string content;
  EntryContent entry(*file, {"s.txt", r.EntryLength(2), r.EntryOffset(2), r.EntryType(2)});
  entry.Read(0, 100, [&](const char* data, size_t size) { content.append(data, size); });
  EXPECT_EQ(content, "first");

  r.SetFilename(path);  // by its path: the book there now
  ASSERT_EQ(r.Nfiles(), 3);
  r.FOpen(2);
  EXPECT_EQ(r.FRead(0, 100), "the other book");
}

TEST(FRead, PropertiesWrittenByACallerReadNothingOutsideTheTables) {
  Book b(ThreePages());
  // No entry open, but a length and the flag claimed.
  b.reader.SetLenOpen(100000);
  b.reader.SetOpenFlag(true);
  EXPECT_EQ(b.reader.FRead(0, 10), "");
  ExpectClosed(b.reader);

  // Held (a stored entry), with a length claimed.
  b.reader.FOpen(2);
  b.reader.SetLenOpen(50);
  EXPECT_EQ(b.reader.FRead(0, 10), "");
  ExpectClosed(b.reader);

  // Open, with a length beyond the entry's pages: page 2 is read, page 3
  // comes out short of a full page, and the read ends there.
  b.reader.FOpen(1);
  b.reader.SetLenOpen(INT32_MAX);
  EXPECT_EQ(b.reader.FRead(4096, INT32_MAX), kText.substr(4096, 4096));
  ExpectClosed(b.reader);
  b.reader.FOpen(1);
  b.reader.SetLenOpen(INT32_MAX);
  EXPECT_EQ(b.reader.FRead(INT32_MAX - 10, 5), "");  // a page far beyond the table
  ExpectClosed(b.reader);
}

}  // namespace
}  // namespace quarvel
