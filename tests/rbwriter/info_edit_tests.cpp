// SPDX-License-Identifier: MIT
// The information record changed in place: every other entry's bytes kept,
// the table and the size field made to match, what cannot be changed safely
// refused.

#include <gtest/gtest.h>

#include "base/Exceptions.h"
#include "rbwriter/InfoEdit.h"
#include "testing/RbWriter.h"
#include "testing/TempDir.h"
#include "tests/rbwriter/WrittenBookCheck.h"

namespace quarvel::rbwriter {
namespace {

using testsupport::RbWriter;
using testsupport::TempDir;

// A book with entries before and after its record, a compressed page and
// the devices' trailer after the data.
std::string BookWithTrailer(const std::string& record, bool withRecord = true) {
  RbWriter w;
  // Order matters here: the record becomes entry 3, so z.hidx lies behind it and its offset has to
  // move whenever the record changes length. Without the record the book has three entries.
  w.Stored("a.png", "PNGDATA").Compressed("p.html", "<HTML><BODY><P>" + std::string(5000, 'w') + "</P></BODY></HTML>");
  if (withRecord) w.Info(record, "b.info");
  w.Stored("z.hidx", "[tags 0]\n");
  // The 20 trailer bytes belong to no entry. ExpectOtherEntriesKept looks for exactly this run at
  // the end of the edited file, so the two must change together.
  std::string bytes = w.Build() + std::string(20, '\x01');
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  // The size field at 0x1C is rewritten low byte first to count the trailer too: a size of 0x1234
  // is stored as 34 12 00 00. An edit keeps a difference between field and file size, so a field
  // without the trailer would fail the size check later.
  for (int i = 0; i < 4; ++i) bytes[0x1C + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  return bytes;
}

struct Edited {
  std::string before, after;
};

// Leaves the book as b.rb and the edited one as c.rb in `dir`. ExpectOtherEntriesKept opens both
// by these names, so it can run only after this.
Edited Edit(const std::string& bytes, const InfoChanges& changes, TempDir& dir) {
  testsupport::WriteFile(dir / "b.rb", bytes);
  const BookIndex book = OpenBook(dir / "b.rb");
  const std::string after = EditBook(book, changes).bytes;
  testsupport::WriteFile(dir / "c.rb", after);
  return {bytes, after};
}

// Compares the two files entry by entry, numbered from 1. The edited book may have more entries,
// but those it had must keep their numbers, so a new record can only come after them.
void ExpectOtherEntriesKept(TempDir& dir) {
  const BookIndex before = OpenBook(dir / "b.rb"), after = OpenBook(dir / "c.rb");
  ASSERT_GE(after.EntryCount(), before.EntryCount());
  for (int32_t i = 1; i <= before.EntryCount(); ++i) {
    EXPECT_EQ(after.Entry(i).name, before.Entry(i).name);
    // The record keeps its name and place in the table, but its length and bytes are what the edit
    // changes.
    if (before.Entry(i).type == rb::kTypeInfo) continue;
    EXPECT_EQ(after.Entry(i).type, before.Entry(i).type);
    EXPECT_EQ(after.Entry(i).length, before.Entry(i).length);
    EXPECT_EQ(testsupport::EntryBytes(after, i), testsupport::EntryBytes(before, i)) << before.Entry(i).name;
  }
  EXPECT_EQ(after.SizeField(), after.FileSize());
  EXPECT_EQ(testsupport::ReadFile(dir / "c.rb").substr(static_cast<size_t>(after.FileSize()) - 20),
            std::string(20, '\x01'));
}

// A set key takes the place of its first line and its later lines go: TITLE=Old, AUTHOR=A,
// TITLE=Again with TITLE set to N leaves TITLE=N, AUTHOR=A. A key not yet there goes to the end,
// and unsetting a missing one changes nothing.
TEST(InfoEdit, SetReplacesAddsAndUnsetRemoves) {
  struct Case {
    std::string record;
    InfoChanges changes;
    std::vector<std::string> lines;
  } cases[] = {
      {"TITLE=Old\nAUTHOR=A\n",
       {{{"TITLE", "A much longer new title"}}, {}},
       {"TITLE=A much longer new title", "AUTHOR=A"}},
      {"TITLE=Old\nAUTHOR=A\nTITLE=Again\n", {{{"TITLE", "N"}}, {}}, {"TITLE=N", "AUTHOR=A"}},
      {"TITLE=Old\r\nAUTHOR=A\r\n",
       {{{"GENRE", "Sea \x97 stories"}}, {"AUTHOR"}},
       {"TITLE=Old", "GENRE=Sea \x97 stories"}},
      {"TITLE=Old\nAUTHOR=A\n", {{}, {"TITLE", "MISSING"}}, {"AUTHOR=A"}},
      // What follows the last line feed is no line to a reader (zero bytes
      // pad some records): it stays no line.
      {std::string("TITLE=Old\r\nK=v\r\0\0\0", 18), {{{"TITLE", "N"}}, {}}, {"TITLE=N"}},
      {"TITLE=Old\nK=v", {{{"A", "b"}}, {}}, {"TITLE=Old", "A=b"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Edit(BookWithTrailer(c.record), c.changes, dir);
    ExpectOtherEntriesKept(dir);
    // Read back through the file rather than from the edit's result, so a wrong offset or length
    // in the table would show here too.
    EXPECT_EQ(InfoRecordLines(OpenBook(dir / "c.rb")), c.lines) << c.record;
  }
}

TEST(InfoEdit, ABookWithoutRecordGetsOne) {
  TempDir dir;
  Edit(BookWithTrailer("", false), {{{"TITLE", "Fresh"}}, {}}, dir);
  ExpectOtherEntriesKept(dir);
  const BookIndex after = OpenBook(dir / "c.rb");
  // Three entries were there, so the new record is the fourth. The trailer check above also shows
  // that its bytes went in before the trailer, not after it.
  EXPECT_EQ(after.EntryCount(), 4);
  EXPECT_EQ(after.Entry(4).name, "p.info");
  EXPECT_EQ(after.Info().title, "Fresh");
}

// The record's bytes are replaced and what follows them moves: anything
// lying across either place would be changed, so the book is refused as it
// is, before anything is written.
TEST(InfoEdit, WhatWouldChangeOtherBytesIsRefused) {
  // DataStart takes the number of entries, since the table before the data grows with it. Each
  // case must use the value for its own count, or its overlap lands elsewhere.
  const int32_t data2 = RbWriter::DataStart(2), data3 = RbWriter::DataStart(3);
  struct Case {
    const char* name;
    RbWriter book;
    InfoChanges changes;
  };
  const InfoChanges title = {{{"TITLE", "z"}}, {}};
  std::string manyLines;
  // K0 to K24 make 25 lines. Setting TITLE would add a 26th, and with BODY as the 26th, removing
  // K0 would move it up to the 25th.
  for (int i = 0; i < 25; ++i) manyLines += "K" + std::to_string(i) + "=v\n";
  // EntryAt takes name, length, offset and type. In the entry from before the record, a.txt fills
  // data3 to data3 + 5 and the record starts at data3 + 6; p.html covers data3 + 3 to data3 + 10
  // and so reaches into it.
  const Case cases[] = {
      {"a record in the header", RbWriter().Stored("p.html", "x").EntryAt("b.info", 64, 0, 2), title},
      {"a record over the table", RbWriter().Stored("p.html", "x").EntryAt("b.info", 20, RbWriter::kHeaderSize + 8, 2),
       title},
      {"an entry inside the record",
       RbWriter().Info("TITLE=x\nAUTHOR=y\n", "b.info").EntryAt("p.html", 4, data2 + 2, 0), title},
      {"an entry from before the record into it",
       RbWriter().Stored("a.txt", "abcdef").Info("TITLE=x\n", "b.info").EntryAt("p.html", 8, data3 + 3, 0), title},
      {"an entry over where a new record goes",
       RbWriter().Stored("a.html", "abc").EntryAt("b.txt", 10, RbWriter::DataStart(2) - 4, 0), title},
      // Bytes the change writes anew: the header's fields, the table.
      {"an entry over the header's fields", RbWriter().Info("TITLE=x\n").EntryAt("p.html", 196, 0, 0), title},
      {"an entry over the table", RbWriter().Info("TITLE=x\n").EntryAt("p.html", 60, RbWriter::kHeaderSize, 0), title},
      {"a table in the header", RbWriter().Info("TITLE=x\n").TocOffsetField(4), title},
      {"a compressed record", RbWriter().Compressed("b.info", "TITLE=x\n"), title},
      {"a record larger than 1 MiB", RbWriter().Info("TITLE=x\nC=" + std::string(1 << 20, 'c') + "\n"), title},
      {"a key beyond the lines a record is read for", RbWriter().Info(manyLines), title},
      {"a line beyond them brought into view", RbWriter().Info(manyLines + "BODY=none.html\n"), {{}, {"K0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testsupport::WriteFile(dir / "b.rb", c.book.Build());
    EXPECT_THROW(EditBook(OpenBook(dir / "b.rb"), c.changes), EFormatError);
  }
  TempDir dir;
  testsupport::WriteFile(dir / "b.rb", RbWriter().Info("TITLE=x\n").Build());
  // Here the book is sound and the requested value alone makes the record too large, hence a
  // different exception from the cases above.
  EXPECT_THROW(EditBook(OpenBook(dir / "b.rb"), {{{"C", std::string(1 << 20, 'c')}}, {}}), EOutputLimitError);
}

// The comment is rewritten only if it is "Info file for " followed by the old title. Other wording
// stays, and a change that sets or unsets COMMENT itself wins over the rewriting.
TEST(InfoEdit, ACommentTheMakerWroteFollowsTheTitle) {
  struct Case {
    std::string record;
    InfoChanges changes;
    std::string comment;
  } cases[] = {
      {"COMMENT=Info file for Old\nTITLE=Old\n", {{{"TITLE", "New"}}, {}}, "COMMENT=Info file for New"},
      {"COMMENT=My own words\nTITLE=Old\n", {{{"TITLE", "New"}}, {}}, "COMMENT=My own words"},
      {"COMMENT=Info file for Old\nTITLE=Old\n", {{{"TITLE", "New"}, {"COMMENT", "Mine"}}, {}}, "COMMENT=Mine"},
      {"COMMENT=Info file for Old\nTITLE=Old\n", {{{"TITLE", "New"}}, {"COMMENT"}}, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    testsupport::WriteFile(dir / "b.rb", RbWriter().Info(c.record).Build());
    const std::vector<std::string> lines = EditBook(OpenBook(dir / "b.rb"), c.changes).lines;
    // Only the first line is looked at, as each record starts with its comment. Once COMMENT is
    // unset, TITLE=New comes first and the result is an empty string. TITLE is kept in each case,
    // so there is a first line.
    EXPECT_EQ(lines.front().rfind("COMMENT=", 0) == 0 ? lines.front() : "", c.comment) << c.record;
  }
}

TEST(InfoEdit, ASizeFieldThatShowsDamageKeepsShowingIt) {
  // 20 bytes short of what the header says: the field stays 20 bytes more
  // than the file has.
  const std::string sound = BookWithTrailer("TITLE=Old\n");
  TempDir dir;
  // Cuts off just the trailer, leaving the entries whole while the field still counts the 20
  // bytes.
  testsupport::WriteFile(dir / "b.rb", sound.substr(0, sound.size() - 20));
  const std::string after = EditBook(OpenBook(dir / "b.rb"), {{{"TITLE", "A longer title"}}, {}}).bytes;
  testsupport::WriteFile(dir / "c.rb", after);
  const BookIndex edited = OpenBook(dir / "c.rb");
  // Field and file size must move by the same amount. Setting the field to the new file size would
  // make a cut-off book look complete.
  EXPECT_EQ(edited.SizeField(), edited.FileSize() + 20);
}

TEST(InfoEdit, KeysAndValues) {
  EXPECT_TRUE(IsInfoKey("TITLE_LANGUAGE2"));
  // An equals sign ends the key in a line, so a key cannot hold one, while a value can, as "a = b"
  // shows.
  for (const char* bad : {"", "title", "A-B", "A B", "A=B"}) EXPECT_FALSE(IsInfoKey(bad)) << bad;
  EXPECT_TRUE(IsInfoValue("a = b"));
  EXPECT_FALSE(IsInfoValue("a\nb"));
  EXPECT_FALSE(IsInfoValue("a\rb"));
  // The length is given because a string made from the bare literal would end at the zero byte and
  // test only "a".
  EXPECT_FALSE(IsInfoValue(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace quarvel::rbwriter
