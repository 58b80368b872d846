// SPDX-License-Identifier: MIT
// The page excerpt: the paragraph end sought within one page, the rule behind
// it, the buffer's edges, and what is left when the entry or the book fails.

#include <gtest/gtest.h>

#include <climits>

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
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::ZlibCompress;

// These 13 bytes follow an excerpt that ended at a paragraph end, if they still fit the buffer of
// 4096.
const std::string kRule = "<hr size=\"1\">";

// The three pages of an entry with L = 10000.
struct Pages {
  // Letters only: no "<", so no paragraph end but the ones a case puts in.
  std::string p[3] = {Pattern(4096, 0), Pattern(4096, 1), Pattern(1808, 2)};
  // The page is counted from 1 and the place from the start of that page. Bytes are overwritten,
  // not inserted, so offsets stay put; text reaching past the page's end would lengthen the page
  // and shift those after it. Returning the object lets a case chain several changes.
  Pages& Put(int page, size_t at, const std::string& text) {
    p[page - 1].replace(at, text.size(), text);
    return *this;
  }
  std::string Text() const { return p[0] + p[1] + p[2]; }
};

using Book = testsupport::ProbedBook;

// The page is Pos / 4096 and the search runs from Pos to that page's end, never into the next.
// With Pos 4196, byte 100 of page 2, an end at byte 4092 gives 4096 - 100 = 3996 bytes.
TEST(ExtractOffset, TheParagraphFromPosWithinOnePage) {
  struct Case {
    const char* what;
    Pages pages;
    int32_t pos;
    size_t from, count;  // the expected page text, as bytes of the entry
    bool rule;
  };
  // The limit for the rule is 4096 - 13 = 4083 bytes of text. An end at 4079 closes after 4083 and
  // the rule fits exactly; one byte later there are 4084 and it is left out, though the paragraph
  // still stops there. From Pos 4108, byte 12 of its page, an end at 4092 also gives 4084.
  const Case cases[] = {
      {"Pos at a paragraph end", Pages().Put(1, 300, "</P>"), 300, 300, 4, true},
      {"lower-case p kept as it is", Pages().Put(1, 1000, "abc</p>def"), 1000, 1000, 7, true},
      {"a space inside the tag is no paragraph end", Pages().Put(1, 2000, "</P ></p>"), 1990, 1990, 19, true},
      {"other near misses", Pages().Put(1, 2000, "<P></Q>< /P></P"), 1990, 1990, 4096 - 1990, false},
      {"no end: the rest of the page", Pages(), 4000, 4000, 96, false},
      {"a whole page fills the buffer", Pages(), 4096, 4096, 4096, false},
      {"Pos 4096 reads page 2 from its first byte", Pages().Put(2, 0, "x</P>"), 4096, 4096, 5, true},
      {"an end split across two pages is not found", Pages().Put(1, 4094, "</").Put(2, 0, "P>"), 4090, 4090, 6, false},
      {"an end before Pos is not found", Pages().Put(1, 300, "</P>").Put(1, 400, "</P>"), 301, 301, 103, true},
      {"an end after the page holding Pos is not sought", Pages().Put(2, 10, "</P>"), 4000, 4000, 96, false},
      {"the last page holds 1808 bytes", Pages(), 9000, 9000, 1000, false},
      {"an end in the last four bytes of the entry", Pages().Put(3, 1804, "</P>"), 9000, 9000, 1000, true},
      {"an end in the last four bytes of a full page", Pages().Put(2, 4092, "</p>"), 4196, 4196, 3996, true},
      {"the rule just fits: 4096 bytes, no terminator", Pages().Put(2, 4079, "</P>"), 4096, 4096, 4083, true},
      {"the rule does not fit and is left out", Pages().Put(2, 4080, "</P>"), 4096, 4096, 4084, false},
      {"nor from a Pos a few bytes into the page", Pages().Put(2, 4092, "</P>"), 4108, 4108, 4084, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Book b(RbWriter().CompressedPages("text.html", {c.pages.p[0], c.pages.p[1], c.pages.p[2]}));
    b.reader.ExtractOffset(1, c.pos);
    // The expected text is cut from the joined pages, so from and count are offsets in the whole
    // entry even where the case is about one page.
    const std::string expected = c.pages.Text().substr(c.from, c.count) + (c.rule ? kRule : "");
    EXPECT_EQ(b.reader.Excerpt(), expected);
  }
}

TEST(ExtractOffset, ALongerExcerptBeforeLeavesNothingBehind) {
  Pages pages;
  pages.Put(1, 10, "</P>");
  Book b(RbWriter().CompressedPages("text.html", {pages.p[0], pages.p[1], pages.p[2]}));
  b.reader.ExtractOffset(1, 4096);
  ASSERT_EQ(b.reader.Excerpt().size(), 4096u);
  // Pos 12 falls inside the "</P>" at bytes 10 to 13. The "P>" left of it is no paragraph end, so
  // the excerpt runs to the page's end without a rule. Its 4084 bytes are fewer than the 4096
  // before, so leftovers would show.
  b.reader.ExtractOffset(1, 12);
  EXPECT_EQ(b.reader.Excerpt(), "P>" + pages.p[0].substr(14, 4096 - 14));
  // From 0 the end is found, and 10 + 4 = 14 bytes are taken.
  b.reader.ExtractOffset(1, 0);
  EXPECT_EQ(b.reader.Excerpt(), pages.p[0].substr(0, 14) + kRule);
}

TEST(ExtractOffset, ProgressIsSetWithoutAnEventAndRandomAccessIsLeftAlone) {
  Pages pages;
  Book b(RbWriter().CompressedPages("text.html", {pages.p[0], pages.p[1], pages.p[2]}).Compressed("b.html", "bee"));
  // Entry 2 is opened for random access before the excerpt of entry 1 is taken, so the checks
  // below can show that its state survives.
  b.reader.FOpen(2);
  // Both values start at 9, which differs from what the call must set: position 0 and, as maximum,
  // the entry's 3 pages.
  b.reader.SetProgressPos(9);
  b.reader.SetProgressMax(9);
  EventLog log(b.reader);
  b.reader.ExtractOffset(1, 5000);
  EXPECT_EQ(b.reader.ProgressPos(), 0);
  EXPECT_EQ(b.reader.ProgressMax(), 3);
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(b.reader.IsOpen(), 2);
  // Ten bytes are asked for and the entry has three, so the read returns those.
  EXPECT_EQ(b.reader.FRead(0, 10), "bee");
}

TEST(ExtractOffset, AStoredEntryOrNoBookChangesNothing) {
  Pages pages;
  pages.Put(1, 20, "</P>");
  Book b(RbWriter().CompressedPages("text.html", {pages.p[0], pages.p[1], pages.p[2]}).Stored("pic.gif", "GIF"));
  b.reader.ExtractOffset(1, 0);
  const std::string before = b.reader.Excerpt();
  // 5 and 6 are values a successful excerpt would overwrite, so finding them again shows that the
  // call left before touching progress.
  b.reader.SetProgressPos(5);
  b.reader.SetProgressMax(6);
  EventLog log(b.reader);
  b.reader.ExtractOffset(2, 0);
  EXPECT_EQ(b.reader.Excerpt(), before);
  EXPECT_EQ(b.reader.ProgressPos(), 5);
  EXPECT_EQ(b.reader.ProgressMax(), 6);
  EXPECT_TRUE(log.events.empty());

  // A book gone since probing: nothing happens at all.
  std::filesystem::remove(b.reader.Filename());
  EXPECT_NO_THROW(b.reader.ExtractOffset(1, 0));
  EXPECT_EQ(b.reader.Excerpt(), before);
  EXPECT_EQ(b.reader.ProgressMax(), 6);

  // No book: the probe records its error, the excerpt stays empty.
  Trbfile none;
  // With no file name set the call opens no book and raises nothing; the error is found through
  // Probe instead.
  EXPECT_NO_THROW(none.ExtractOffset(1, 0));
  EXPECT_EQ(none.Probe(), ProbeError::CannotOpen);
  EXPECT_EQ(none.Excerpt(), "");
}

TEST(ExtractOffset, FailuresRaiseAndSayWhetherTheBufferWasCleared) {
  const auto pages = CompressPages(Pattern(10000, 0));
  std::string corrupt = pages[1];
  // Two bytes in the middle of the stream are changed, well past its header, so inflating starts
  // normally and then fails with a data error.
  corrupt[corrupt.size() / 2] ^= 0x55;
  corrupt[corrupt.size() / 2 + 1] ^= 0x55;
  // A complete stream in itself, but it gives 100 bytes where a page before the last must give
  // 4096.
  const std::string shortPage = ZlibCompress(Pattern(100, 3));
  struct Case {
    const char* what;
    std::string entry;
    int32_t index, pos;
    std::string message;  // "" for a zlib error
    bool cleared;         // the buffer is zero afterwards, else unchanged
  };
  // The cases fall into two groups. Failures in the index, the entry's header or its page sizes
  // come before the buffer is cleared and keep the old excerpt; a bad position or page comes after
  // and leaves it empty. Pos 9000 lies in page 9000 / 4096 + 1 = 3, which the entry with two pages
  // lacks.
  const Case cases[] = {
      {"index 0", CompressedEntryBytes(3, 10000, pages), 0, 0, "entry index 0 is outside 1 .. 2", false},
      {"index beyond Nfiles", CompressedEntryBytes(3, 10000, pages), 3, 0, "entry index 3 is outside 1 .. 2", false},
      {"negative Pos", CompressedEntryBytes(3, 10000, pages), 2, -1, "position -1 is outside the entry's 10000 bytes",
       true},
      {"Pos = L", CompressedEntryBytes(3, 10000, pages), 2, 10000, "position 10000 is outside the entry's 10000 bytes",
       true},
      {"Pos far beyond L", CompressedEntryBytes(3, 10000, pages), 2, INT32_MAX,
       "position 2147483647 is outside the entry's 10000 bytes", true},
      {"Pos in a page L claims but the entry lacks", CompressedEntryBytes(2, 10000, {pages[0], pages[1]}), 2, 9000,
       "page 3 is beyond the entry's 2 pages", true},
      {"more pages than the page size list holds", CompressedEntryBytes(100001, 10, {}), 2, 0,
       "page count 100001 exceeds 100000", false},
      {"negative page count", CompressedEntryBytes(-3, 10, {}), 2, 0, "negative page count or length (N = -3, L = 10)",
       false},
      {"header cut by the end of the book", std::string("\x03", 1), 2, 0, "read beyond end of file", false},
      {"page sizes cut by the end of the book", CompressedEntryBytes(3, 10000, {}, std::vector<int32_t>{7}), 2, 0,
       "read beyond end of file", false},
      {"corrupt page", CompressedEntryBytes(3, 10000, {pages[0], corrupt, pages[2]}), 2, 5000, "", true},
      {"page inflates short while data follows", CompressedEntryBytes(3, 10000, {pages[0], shortPage, pages[2]}), 2,
       5000, "page 2 ends after 100 of 4096 bytes", true},
      {"page cut by the end of the book",
       CompressedEntryBytes(
           3, 10000, {pages[0], pages[1], pages[2].substr(0, 9)},
           std::vector<int32_t>{static_cast<int32_t>(pages[0].size()), static_cast<int32_t>(pages[1].size()),
                                static_cast<int32_t>(pages[2].size())}),
       2, 9000, "read beyond end of file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Book b(RbWriter().Compressed("good.html", "<P>Good.</P> More").Raw("bad.html", c.entry, 8));
    // A good excerpt goes first, so that cleared and unchanged can be told apart. Pos 3 skips the
    // "<P>".
    b.reader.ExtractOffset(1, 3);
    const std::string before = b.reader.Excerpt();
    ASSERT_EQ(before, "Good.</P>" + kRule);
    // The message names entry and book for entry 2 alone; for an index outside the book there is
    // no entry to name.
    const std::string lead =
        c.index == 2 ? "Cannot take an excerpt of entry 2 \"bad.html\" of \"" + b.reader.Filename() + "\": " : "";
    try {
      b.reader.ExtractOffset(c.index, c.pos);
      ADD_FAILURE() << "no error";
    } catch (const EZlibError& e) {
      // A zlib error is right just where the case expects no message of the reader's own.
      EXPECT_TRUE(c.message.empty()) << e.Message();
      // The beginning alone is compared, up to the code -3 for bad data, as zlib's own words may
      // follow.
      EXPECT_EQ(e.Message().rfind(lead + "zlib error -3", 0), 0u) << e.Message();
    } catch (const EQuarvelError& e) {
      EXPECT_EQ(e.Message(), lead + c.message);
    }
    EXPECT_EQ(b.reader.Excerpt(), c.cleared ? "" : before);
  }
}

TEST(ExtractOffset, AnEntryOutsideTheBookRaisesTheSeekError) {
  // The table points 1 << 30 bytes into a tiny file, so the seek fails before any of the entry is
  // read. The error still gets the lead naming entry and book.
  Book b(RbWriter().EntryAt("far.html", 1, 1 << 30, 8));
  EXPECT_EQ(
      MessageOf<EReadError>([&] { b.reader.ExtractOffset(1, 0); }),
      "Cannot take an excerpt of entry 1 \"far.html\" of \"" + b.reader.Filename() + "\": seek beyond end of file");
}

}  // namespace
}  // namespace quarvel
