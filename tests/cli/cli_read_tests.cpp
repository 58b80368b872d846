// SPDX-License-Identifier: MIT
// quarvel-cli cat and excerpt through the binary: the exact bytes of an entry
// or a range of it, the excerpt of a page, and the one-line errors.

#include <gtest/gtest.h>

#include "base/Text.h"
#include "tests/support/Cli.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

using testsupport::CompressedEntryBytes;
using testsupport::CompressPages;
using testsupport::ProgramResult;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::SaveBook;
using testsupport::TempDir;

const std::string kSample = std::string(QUARVEL_SOURCE_DIR) + "/samples/sample.rb";
// What an excerpt ends with when it reaches the end of a paragraph.
const std::string kRule = "<hr size=\"1\">";

using testsupport::Cli;

// The file a sample entry was made from. Expected bytes come from here and not from the book, so a
// mistake in reading the book cannot hide in the expectation.
std::string Source(const std::string& name) {
  return ReadFile(std::filesystem::path(QUARVEL_SOURCE_DIR) / "samples/src" / name);
}

TEST(CliCat, SampleEntriesWholeOrInPart) {
  // more.html is compressed in two pages; fox.gif and book.info are stored.
  const std::string more = Source("more.html");
  // The cases below cut at 4096, and substr throws when it starts beyond the end of the string. An
  // entry of more than 4096 bytes also has the second page that they read from.
  ASSERT_GT(more.size(), 4096u);
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // Offset 4000 with length 200 crosses the page boundary: 96 bytes come from page 1 and 104 from
  // page 2. An offset equal to the entry's size is allowed and gives nothing, as does a length of
  // 0. Both ways of writing an option, "--offset 4000" and "--offset=4000", must give the same
  // bytes.
  const Case cases[] = {
      {{"more.html"}, more},
      {{"4"}, more},
      {{"4", "--offset", "4000", "--length", "200"}, more.substr(4000, 200)},
      {{"4", "--offset=4000", "--length=200"}, more.substr(4000, 200)},
      {{"more.html", "--offset", "4096"}, more.substr(4096)},
      {{"more.html", "--length", "10"}, more.substr(0, 10)},
      {{"more.html", "--offset", std::to_string(more.size())}, ""},
      {{"more.html", "--length", "0"}, ""},
      {{"fox.gif"}, Source("fox.gif")},
      {{"hare.jpg", "--offset", "10", "--length", "20"}, Source("hare.jpg").substr(10, 20)},
      {{"8"}, Source("book.info")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"cat", kSample};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = Cli(args);
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.expected) << c.args[0];
  }
}

TEST(CliCat, EveryByteAsItIsAndNamesBeforeNumbersOnlyOutsideTheRange) {
  TempDir dir;
  std::string binary;
  for (int i = 0; i < 9000; ++i) binary += static_cast<char>(i * 31 % 256);  // zero bytes, CR, LF, 0xFF
  // Five entries, so 1 to 5 are indexes. The names are chosen to clash: two entries are called
  // "same", "9" lies outside the range and "1" inside it.
  const std::string book = SaveBook(dir, RbWriter()
                                             .Compressed("bin.dat", binary)
                                             .Stored("same", "first")
                                             .Stored("same", "second")
                                             .Stored("9", "named nine")
                                             .Stored("1", "named one"));
  EXPECT_EQ(Cli({"cat", book, "bin.dat"}).out, binary);
  // 6 bytes from the end of page 1 and 14 from the start of page 2.
  EXPECT_EQ(Cli({"cat", book, "1", "--offset", "4090", "--length", "20"}).out, binary.substr(4090, 20));
  // Of two entries with the same name, the later one is given.
  EXPECT_EQ(Cli({"cat", book, "same"}).out, "second");
  EXPECT_EQ(Cli({"cat", book, "1"}).out, binary);  // an index while it is one
  // There is no entry 9, so the argument is taken as a name.
  EXPECT_EQ(Cli({"cat", book, "9"}).out, "named nine");
}

TEST(CliExcerpt, ParagraphsOfTheSampleBook) {
  const std::string more = Source("more.html");
  struct Case {
    std::string entry, pos, expected;
  };
  // An excerpt runs from the position through the next "</P>", whose 4 characters are included,
  // and then has the rule. Position 4096 is the first byte of page 2. From 3400 the excerpt is the
  // 696 bytes left in page 1, and it has no rule because no paragraph ended there.
  const Case cases[] = {
      {"more.html", "100", more.substr(100, more.find("</P>", 100) + 4 - 100) + kRule},
      {"4", "4096", more.substr(4096, more.find("</P>", 4096) + 4 - 4096) + kRule},
      // The next paragraph end lies in page 2: the excerpt stops at page 1's end.
      {"4", "3400", more.substr(3400, 4096 - 3400)},
      {"index.html", "0", Source("index.html").substr(0, Source("index.html").find("</P>") + 4) + kRule},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Cli({"excerpt", kSample, c.entry, c.pos});
    EXPECT_EQ(r.status, 0) << c.pos << r.err;
    // The sample's pages are Windows-1252, shown as every text of a book is.
    EXPECT_EQ(r.out, DisplayText(c.expected) + "\n") << c.pos;
  }
}

TEST(CliReadErrors, OneLineAndStatusOne) {
  TempDir dir;
  const std::string good = CompressPages(std::string(4096, 'a'))[0];
  const std::string corrupt(20, 'z');  // not a zlib stream at all
  // The entry's header promises two pages and 8192 bytes. The first page inflates to 4096 bytes
  // and the second does not inflate, so how far a command gets depends on which page it needs.
  const std::string bad =
      SaveBook(dir, RbWriter().Raw("bad.html", CompressedEntryBytes(2, 8192, {good, corrupt}), 8), "bad.rb");
  const std::string text = dir / "text.rb";
  testsupport::WriteFile(text, "not a book");
  const std::string badLead = "quarvel-cli: " + bad + ": the book is damaged: entry 1 \"bad.html\": ";
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::string out;
  };
  // The limits differ by one. cat accepts offset 4982, the entry's size, and refuses 4983; excerpt
  // needs a byte at its position, so 4982 is already refused. The sample has 8 entries, none named
  // "0" or "9", so both are looked up as names and not found. Position 5000 of bad.html lies in
  // its second page, and the excerpt fails without printing anything.
  const Case cases[] = {
      {{"excerpt", kSample, "fox.gif", "0"},
       "quarvel-cli: " + kSample + ": entry 5 \"fox.gif\" is stored, not compressed: it has no excerpt\n",
       ""},
      {{"cat", kSample, "nothing.html"},
       "quarvel-cli: " + kSample + ": no entry \"nothing.html\" (give a name or an index 1 to 8)\n",
       ""},
      {{"cat", kSample, "0"}, "quarvel-cli: " + kSample + ": no entry \"0\" (give a name or an index 1 to 8)\n", ""},
      {{"excerpt", kSample, "9", "0"},
       "quarvel-cli: " + kSample + ": no entry \"9\" (give a name or an index 1 to 8)\n",
       ""},
      {{"cat", kSample, "more.html", "--offset", "4983"},
       "quarvel-cli: " + kSample + ": entry 4 \"more.html\": offset 4983 is beyond the entry's 4982 bytes\n",
       ""},
      {{"excerpt", kSample, "more.html", "4982"},
       "quarvel-cli: " + kSample + ": entry 4 \"more.html\": position 4982 is outside the entry's 4982 bytes\n",
       ""},
      // The page before the corrupt one has gone out when the error comes.
      {{"cat", bad, "1"},
       badLead + "a page does not inflate (zlib error -3: incorrect header check)\n",
       std::string(4096, 'a')},
      {{"excerpt", bad, "bad.html", "5000"},
       badLead + "a page does not inflate (zlib error -3: incorrect header check)\n",
       ""},
      {{"cat", text, "1"}, "quarvel-cli: " + text + ": not an RB book: the header is not recognised\n", ""},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Cli(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args[2];
    // The whole of standard error is compared, so a second line or a missing line feed fails as
    // well.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
  }
}

}  // namespace
}  // namespace quarvel
