// SPDX-License-Identifier: MIT
// Writing entries to files: stored copies, compressed pages, progress, and
// every way a book can make extraction fail.

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

using testsupport::CompressedEntryBytes;
using testsupport::CompressPages;
using testsupport::EventLog;
using testsupport::MessageOf;
using testsupport::Pattern;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::ZlibCompress;

// A probed book and an empty output directory beside it.
struct Book : testsupport::ProbedBook {
  std::string out;

  // The output goes into a subdirectory of its own, so the tests can ask whether out is empty
  // without meeting the book file, which lies in dir.
  explicit Book(const RbWriter& w) : ProbedBook(w) {
    out = dir / "out";
    std::filesystem::create_directory(out);
  }
  std::string Extracted(const std::string& name) const { return ReadFile(std::filesystem::path(out) / name); }
};

// Progress comes per block copied, never per byte: a handler must not cost
// a call for every byte of a large picture.
TEST(ExtractStored, CopiesBytesWithAnEventPerBlock) {
  // The four bytes at the end (zero, carriage return, line feed, 0xFF) would be lost or changed by
  // a copy that stops at a zero byte or translates line ends. The entry is 70004 bytes long.
  const std::string data = Pattern(70000) + std::string("\0\r\n\xff", 4);
  Book b(RbWriter().Stored("data.bin", data));
  EventLog log(b.reader);
  b.reader.ExtractFileTo(1, b.out);
  EXPECT_EQ(b.Extracted("data.bin"), data);
  // One block and the closing reset are the least that can be reported.
  ASSERT_GE(log.events.size(), 2u);
  // The limit allows blocks of 4096 bytes or larger. With 4096, 70004 bytes take 17 full blocks
  // and a rest of 372, so 18 events, and P0 makes 19, which is 70004 / 4096 + 2.
  EXPECT_LE(log.events.size(), data.size() / 4096 + 2);
  // Each event is compared with the one before it, and substr(1) drops the letter P. The loop
  // stops before the last event, because the closing P0 falls back and would break the rising
  // order.
  for (size_t i = 1; i + 1 < log.events.size(); ++i)
    EXPECT_LT(std::stoi(log.events[i - 1].substr(1)), std::stoi(log.events[i].substr(1)));
  // For stored entries progress counts bytes, so the last block reports the full length.
  EXPECT_EQ(log.events[log.events.size() - 2], "P" + std::to_string(data.size()));
  EXPECT_EQ(log.events.back(), "P0");
  EXPECT_EQ(b.reader.ProgressMax(), static_cast<int32_t>(data.size()));
}

TEST(ExtractStored, WithoutAHandlerTheSameBytesAndFinalState) {
  const std::string data = Pattern(200000);
  Book b(RbWriter().Stored("data.bin", data));
  // With nothing to receive events, the copy must still leave the position at 0 and the maximum at
  // the entry's length, as it does with a handler.
  b.reader.OnProgress = nullptr;
  b.reader.ExtractFileTo(1, b.out);
  EXPECT_EQ(b.Extracted("data.bin"), data);
  EXPECT_EQ(b.reader.ProgressPos(), 0);
  EXPECT_EQ(b.reader.ProgressMax(), 200000);
}

TEST(ExtractStored, EmptyOrNegativeLengthGivesAnEmptyFileAndOneEvent) {
  // A length of zero or less copies no block, so the reset is the sole event, but the file is
  // still created.
  for (int32_t length : {0, -7}) {
    Book b(RbWriter().Raw("empty.txt", "", 0, length));
    EventLog log(b.reader);
    b.reader.ExtractFileTo(1, b.out);
    EXPECT_EQ(b.Extracted("empty.txt"), "");
    EXPECT_EQ(log.events, std::vector<std::string>{"P0"});
  }
}

TEST(ExtractStored, DataBeyondTheEndFailsNamingBookEntryAndCause) {
  // The table claims 100 bytes and the book ends after 5, so the read starts well and then runs
  // out.
  Book b(RbWriter().Raw("cut.txt", "12345", 0, 100));
  const std::string expected =
      "Cannot extract entry 1 \"cut.txt\" of \"" + b.reader.Filename() + "\": read beyond end of file";
  EXPECT_EQ(MessageOf<EReadError>([&] { b.reader.ExtractFileTo(1, b.out); }), expected);
  // No file cut short under the entry's name, and no temporary one either.
  EXPECT_TRUE(std::filesystem::is_empty(b.out));

  // Here the data offset itself, 1 << 30, lies beyond the file. The failure comes from the seek
  // and not from the read, hence the other message.
  Book far(RbWriter().EntryAt("far.txt", 10, 1 << 30, 0));
  EXPECT_EQ(MessageOf<EReadError>([&] { far.reader.ExtractFileTo(1, far.out); }),
            "Cannot extract entry 1 \"far.txt\" of \"" + far.reader.Filename() + "\": seek beyond end of file");
}

struct CompressedCase {
  const char* what;
  int32_t pageCount;
  int32_t length;
  size_t contentSize;  // bytes given to the pages (4096 per page, less in the last)
  // This is the smaller of length and 4096 x pageCount: 5000 with three pages gives 5000, and 8193
  // with two pages gives 8192.
  size_t expectedSize;
};

TEST(ExtractCompressed, LengthDecidesHowManyBytesAreWritten) {
  const CompressedCase cases[] = {
      {"one short page", 1, 10, 10, 10},
      {"two full pages", 2, 8192, 8192, 8192},
      {"L one past two pages is cut to 4096 x N", 2, 8193, 8192, 8192},
      {"three pages, short last", 3, 10000, 10000, 10000},
      {"L shorter than the pages: what fits", 3, 5000, 12288, 5000},
      {"L zero writes nothing", 2, 0, 8192, 0},
      {"no pages", 0, 100, 0, 0},
      {"huge L is cut to the pages", 1, 1 << 30, 4096, 4096},
  };
  for (const CompressedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string content = Pattern(c.contentSize);
    const auto pages = CompressPages(content);
    // A page count that disagrees with the content would turn the case into a malformed entry.
    // 10000 bytes must give pages of 4096, 4096 and 1808.
    ASSERT_EQ(pages.size(), static_cast<size_t>(c.pageCount));
    // The table of contents claims a length of 1 here. The bytes written still follow the page
    // count and L inside the entry, so that claim does not limit a compressed entry.
    Book b(RbWriter().Raw("c.html", CompressedEntryBytes(c.pageCount, c.length, pages), 8, 1));
    b.reader.ExtractFileTo(1, b.out);
    EXPECT_EQ(b.Extracted("c.html"), content.substr(0, c.expectedSize));
  }
}

TEST(ExtractCompressed, OneEventPerPageThenZero) {
  Book b(RbWriter().Compressed("c.html", Pattern(10000)));
  EventLog log(b.reader);
  b.reader.ExtractFileTo(1, b.out);
  // For compressed entries progress counts pages, not bytes: 10000 bytes fill three pages, and the
  // maximum is 3 as well.
  EXPECT_EQ(log.events, (std::vector<std::string>{"P1", "P2", "P3", "P0"}));
  EXPECT_EQ(b.reader.ProgressMax(), 3);
}

TEST(ExtractCompressed, EachPageStartsAtItsOwnFirstByte) {
  // Pages stored at different compression levels, with junk between them that
  // the page sizes step over: only each page's own stream is used.
  const std::string content = Pattern(9000);
  // The last page has 9000 - 8192 = 808 bytes. At level 0 zlib stores them uncompressed, so that
  // stream is longer than its content.
  std::vector<std::string> pages = {ZlibCompress(content.substr(0, 4096), 1) + "JUNK",
                                    ZlibCompress(content.substr(4096, 4096), 9) + "MORE",
                                    ZlibCompress(content.substr(8192), 0)};
  Book b(RbWriter().Raw("c.html", CompressedEntryBytes(3, 9000, pages), 8));
  b.reader.ExtractFileTo(1, b.out);
  EXPECT_EQ(b.Extracted("c.html"), content);
}

TEST(ExtractCompressed, MalformedEntriesFailWithClearErrors) {
  const std::string page = ZlibCompress(Pattern(4096));
  const std::string shortPage = ZlibCompress(Pattern(100));
  // Two neighbouring bytes in the middle are flipped. The zlib header at the front stays valid and
  // the size is unchanged, so the damage comes to light only while the page is inflated.
  std::string corrupt = page;
  corrupt[corrupt.size() / 2] ^= 0x55;
  corrupt[corrupt.size() / 2 + 1] ^= 0x55;

  struct Case {
    const char* what;
    std::string entry;
    // An empty message marks a case in which zlib itself must report the error.
    std::string message;
  };
  // Several cases differ only in which limit is hit first. A size of 10 ends the page before its
  // stream does, while 20 stored bytes under the full size end the book first. The sizes -5 and 5
  // add up to zero, so a check of their sum alone would miss the negative one.
  const Case cases[] = {
      {"header cut by the end of the book", std::string("\x01\x00", 2), "read beyond end of file"},
      {"page sizes cut by the end of the book", CompressedEntryBytes(3, 10000, {}, std::vector<int32_t>{5}),
       "read beyond end of file"},
      {"negative page count", CompressedEntryBytes(-1, 10, {}), "negative page count or length (N = -1, L = 10)"},
      {"negative length", CompressedEntryBytes(1, -10, {page}), "negative page count or length (N = 1, L = -10)"},
      {"too many pages", CompressedEntryBytes(100001, 10, {}), "page count 100001 exceeds 100000"},
      {"page inflates short while data follows", CompressedEntryBytes(2, 8192, {shortPage, page}),
       "page 1 ends after 100 of 4096 bytes"},
      {"corrupt page", CompressedEntryBytes(1, 4096, {corrupt}), ""},
      {"page size smaller than its stream", CompressedEntryBytes(1, 4096, {page}, std::vector<int32_t>{10}),
       "page data cut short"},
      {"page beyond the end of the book",
       CompressedEntryBytes(1, 4096, {page.substr(0, 20)}, std::vector<int32_t>{static_cast<int32_t>(page.size())}),
       "read beyond end of file"},
      {"negative page size", CompressedEntryBytes(2, 8192, {page, page}, std::vector<int32_t>{-5, 5}),
       "page 1 has a negative compressed size"},
      {"not zlib at all", CompressedEntryBytes(1, 4096, {std::string(50, 'z')}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Book b(RbWriter().Raw("bad.html", c.entry, 8));
    const std::string lead = "Cannot extract entry 1 \"bad.html\" of \"" + b.reader.Filename() + "\": ";
    // The expected exception type changes from case to case, so both are caught here instead of
    // using MessageOf. If a case with an empty message raises some other error, the comparison
    // with the bare lead fails.
    try {
      b.reader.ExtractFileTo(1, b.out);
      ADD_FAILURE() << "no error";
    } catch (const EZlibError& e) {
      EXPECT_TRUE(c.message.empty()) << e.Message();
      // rfind with position 0 tests whether the message starts with the text, so whatever follows
      // the code is left open.
      EXPECT_EQ(e.Message().rfind(lead + "zlib error -3", 0), 0u) << e.Message();
    } catch (const EQuarvelError& e) {
      EXPECT_EQ(e.Message(), lead + c.message);
    }
    // Nothing half-written is left, under the entry's name or a temporary one.
    EXPECT_TRUE(std::filesystem::is_empty(b.out));
  }
}

TEST(ExtractCompressed, OutputIsBoundedWhenEntriesShareData) {
  // Twenty entries point at the data of a twenty-first, one page that claims
  // a huge L: each writes exactly that one page.
  const std::string content = Pattern(4096);
  // The shared data begins after the header, the 4-byte entry count and 21 table entries of 44
  // bytes, 928 bytes past the header. The 21 must match the number of entries added below, or the
  // offset points into the table or past the start of the data.
  const int32_t sharedAt = RbWriter::kHeaderSize + 4 + 44 * 21;
  RbWriter w;
  for (int i = 1; i <= 20; ++i) w.EntryAt("e" + std::to_string(i), 1, sharedAt, 8);
  // The data of this entry lands at sharedAt because the twenty before it add table entries but no
  // data. Its L of 1 << 30 is cut to one page, so the 21 files come to 21 x 4096 = 86016 bytes.
  w.Raw("shared", CompressedEntryBytes(1, 1 << 30, CompressPages(content)), 8);
  Book b(w);
  ASSERT_EQ(b.reader.Nfiles(), 21);
  for (int i = 1; i <= 21; ++i) b.reader.ExtractFileTo(i, b.out);
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(b.Extracted("e" + std::to_string(i)), content);
}

TEST(Extract, MissingDirectoryRaisesAndWritesNothing) {
  Book b(RbWriter().Stored("a.txt", "abc").Compressed("b.html", "hello"));
  const std::string missing = b.dir / "nodir";
  // Entry 1 is stored and entry 2 compressed, and both kinds must report the missing directory in
  // the same way.
  for (int32_t i : {1, 2}) {
    const std::string name = b.reader.EntryName(i);
    EXPECT_EQ(MessageOf<EFCreateError>([&] { b.reader.ExtractFileTo(i, missing); }),
              "Cannot extract entry " + std::to_string(i) + " \"" + name + "\" of \"" + b.reader.Filename() +
                  "\": cannot create file \"" + missing + "/" + name + "\": No such file or directory");
  }
  // Extraction does not create the directory it is given.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(Extract, SameNameTwiceTheLaterWins) {
  Book b(RbWriter().Stored("same.txt", "first").Compressed("same.txt", "second"));
  b.reader.ExtractFileTo(1, b.out);
  // The order of the calls decides which content stays, and a stored file may be replaced by a
  // compressed one.
  b.reader.ExtractFileTo(2, b.out);
  EXPECT_EQ(b.Extracted("same.txt"), "second");
}

TEST(Extract, NamesThatWouldLeaveTheDirectoryAreRefused) {
  for (const std::string name : {"..", ".", ""}) {
    SCOPED_TRACE(name);
    Book b(RbWriter().Stored(name, "evil"));
    // The names pass probing unchanged, so the refusal has to come from ExtractFileTo.
    ASSERT_EQ(b.reader.EntryName(1), name);
    EXPECT_EQ(MessageOf<EUnsafePathError>([&] { b.reader.ExtractFileTo(1, b.out); }),
              "Cannot extract entry 1 \"" + name + "\" of \"" + b.reader.Filename() + "\": name \"" + name +
                  "\" would leave the directory \"" + b.out + "\"");
    EXPECT_TRUE(std::filesystem::is_empty(b.out));
  }
  // A separator in a stored name was already turned into "_".
  Book b(RbWriter().Stored("../escape", "x"));
  b.reader.ExtractFileTo(1, b.out);
  // The leading dots are kept. A name is refused when it is a dot name as a whole, not because it
  // begins with dots.
  EXPECT_EQ(b.Extracted(".._escape"), "x");
}

TEST(Extract, IndexOutsideTheTableIsRefused) {
  Book b(RbWriter().Stored("a", "1").Stored("b", "2"));
  // Indexes start at 1, so 0 is outside, and 3 is one past the two entries. 1001 lies beyond even
  // the largest table of 1000.
  for (int32_t i : {0, -1, 3, 1001}) {
    EXPECT_EQ(MessageOf<EIndexError>([&] { b.reader.ExtractFileTo(i, b.out); }),
              "entry index " + std::to_string(i) + " is outside 1 .. 2");
  }
  EXPECT_TRUE(std::filesystem::is_empty(b.out));
}

TEST(Extract, WithoutABookNothingHappens) {
  TempDir dir;
  Trbfile r;
  EventLog log(r);
  r.ExtractFileTo(1, dir.path().string());  // empty Filename
  // Five bytes are fewer than the six of the magic, so probing ends in BadFormat and extraction
  // returns without raising.
  testsupport::WriteFile(dir / "five.rb", "abcde");
  r.SetFilename(dir / "five.rb");
  r.ExtractFileTo(1, dir.path().string());
  EXPECT_EQ(r.Probe(), ProbeError::BadFormat);
  // The one file in the directory is five.rb itself, so neither call wrote anything.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Extract, ProbesTheBookWhenNotYetDone) {
  TempDir dir;
  const std::string path = SaveBook(dir, RbWriter().Stored("a.txt", "lazy"));
  Trbfile r;  // no MaintainConsistancy
  r.SetFilename(path);
  // Writing Filename alone read nothing, so the table must be loaded inside this call before the
  // index can be checked.
  r.ExtractFileTo(1, dir.path().string());
  EXPECT_EQ(ReadFile(dir / "a.txt"), "lazy");
}

}  // namespace
}  // namespace quarvel
