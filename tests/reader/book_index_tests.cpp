// SPDX-License-Identifier: MIT
// The book index: what a probe reads once, what a failed probe keeps, and
// that it agrees with the window's reader on every book.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/FileStream.h"
#include "reader/BookFileNames.h"
#include "reader/BookIndex.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

using testsupport::CompressedEntryBytes;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(BookIndex, OneProbeReadsHeaderTableAndRecord) {
  TempDir dir;
  RbWriter w;
  // Entries are numbered from 1 in the order they are added, so the record is entry 4. The last
  // argument of Stored is the entry's type: 0 is read back as Stored and 9 as Encrypted.
  w.Date(1999, 12, 31)
      .Compressed("index.html", "<P>Hello</P>")
      .Stored("pic.gif", "GIF89a", 0)
      .Stored("lock.html", "x", 9)
      .Info(
          "TITLE=Tales\r\nAUTHOR=Doe, Jane\nPUBLISHER=P\nPUB_NAME=Q\nGENERATOR=RocketPublisher 2\nBODY=index.html\n"
          "MENUMARK=menu.html\nHKEY=1\nURL=ebook:tales\nISBN=0-306-40615-2\nTITLE_LANGUAGE=fr\nCOPYRIGHT=c\n"
          "GENRE=Fable");  // no line feed: not a line
  const std::string path = SaveBook(dir, w);
  const BookIndex book = OpenBook(path);
  EXPECT_EQ(book.Path(), path);
  EXPECT_EQ(book.FileSize(), static_cast<int64_t>(w.Build().size()));
  EXPECT_EQ(book.SizeField(), book.FileSize());
  EXPECT_EQ(book.TocOffset(), rb::kStandardTocOffset);
  EXPECT_EQ(book.Date().year, 1999);
  EXPECT_TRUE(book.Date().IsPlausible());
  ASSERT_EQ(book.EntryCount(), 4);
  EXPECT_EQ(book.Entry(1).name, "index.html");
  EXPECT_EQ(book.Entry(1).Kind(), rb::EntryKind::Compressed);
  EXPECT_EQ(book.Entry(2).Kind(), rb::EntryKind::Stored);
  EXPECT_EQ(book.Entry(3).Kind(), rb::EntryKind::Encrypted);
  EXPECT_EQ(book.Entry(4).Kind(), rb::EntryKind::Info);
  const BookInfo& info = book.Info();
  EXPECT_EQ(info.entry, 4);
  // A line ends at the line feed alone, so the carriage return before it stays part of the title.
  EXPECT_EQ(info.title, "Tales\r");
  EXPECT_EQ(info.author, "Doe, Jane");
  EXPECT_EQ(info.publisher, "Q");  // the later of the two keys
  EXPECT_TRUE(info.MadeByRocketPublisher());
  EXPECT_EQ(info.body, "index.html");
  // MENUMARK with a file name sets the menu page and leaves the menuMark flag off.
  EXPECT_EQ(info.menu, "menu.html");
  EXPECT_FALSE(info.menuMark);
  EXPECT_TRUE(info.dictionary);
  // The "ebook:" in front of the URL value is taken off.
  EXPECT_EQ(info.rbName, "tales");
  EXPECT_EQ(info.isbn, "0-306-40615-2");
  EXPECT_EQ(info.language, "fr");
  EXPECT_EQ(info.copyright, "c");
  // The unfinished last line is ignored, yet cutShort stays false: the record lies in the file as
  // a whole, and the flag is for one that runs past the end.
  EXPECT_EQ(info.genre, "");
  EXPECT_FALSE(info.cutShort);
  // One past the last of the four entries.
  EXPECT_THROW(book.Entry(5), EIndexError);
}

// Each failure keeps what the probe found, and the window's reader fails the
// same book at the same check.
TEST(BookIndex, AFailedProbeKeepsItsEvidenceAndAgreesWithTheReader) {
  struct Case {
    const char* what;
    std::string bytes;  // the file; empty: none
    ProbeProblem problem;
    std::string header;
    int32_t tocOffset, entryCount;
    std::string readerError;  // the window's reader's ErrorStr
  };
  const std::string good = RbWriter().Stored("a", "1").Build();
  const Case cases[] = {
      {"no such file", "", ProbeProblem::CannotOpen, "", 0, 0, "Could not open file !(isrb)"},
      {"five bytes", "\xB0\x0C\xB0\x0C\x02", ProbeProblem::NotABook, "\xB0\x0C\xB0\x0C\x02", 0, 0,
       "File has not a proper format !(isrb)"},
      {"the second magic", RbWriter().Magic(std::string("\xB0\x0C\xF0\x0D\x02\x00", 6)).Stored("a", "1").Build(),
       ProbeProblem::NotABook, std::string("\xB0\x0C\xF0\x0D\x02\x00", 6), 0, 0,
       "File has not a proper format !(isrb)"},
      {"TOC offset 0", RbWriter().Stored("a", "1").TocOffsetField(0).Build(), ProbeProblem::BadTocOffset, "", 0, 0,
       "File has not a proper format !(GetNfiles)"},
      {"TOC offset negative", RbWriter().Stored("a", "1").TocOffsetField(-8).Build(), ProbeProblem::BadTocOffset, "",
       -8, 0, "File has not a proper format !(GetNfiles)"},
      {"no entries", RbWriter().Stored("a", "1").EntryCountField(0).Build(), ProbeProblem::BadEntryCount, "",
       rb::kStandardTocOffset, 0, "File has not a proper format !(GetTocContent)"},
      {"more entries than the table", RbWriter().Stored("a", "1").EntryCountField(1001).Build(),
       ProbeProblem::BadEntryCount, "", rb::kStandardTocOffset, 1001, "File has not a proper format !(GetTocContent)"},
      {"a TOC offset beyond the file", RbWriter().Stored("a", "1").TocOffsetField(1 << 20).Build(),
       ProbeProblem::BadEntryCount, "", 1 << 20, 0, "File has not a proper format !(GetTocContent)"},
  };
  // The checks run in a fixed order, and the first to fail names the problem: opening, magic,
  // table offset, entry count. An offset of 1 << 20 is positive and passes the third; the count
  // read there, beyond the file, is 0 and fails the fourth. A count of 1001 is refused but still
  // reported as found.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "b.rb";
    // With no bytes given the file is never made, which is how the first case gets its ENOENT.
    if (!c.bytes.empty()) WriteFile(path, c.bytes);
    const ProbeResult r = ProbeBook(path);
    EXPECT_FALSE(r.book.has_value());
    EXPECT_EQ(r.failure.problem, c.problem);
    if (c.problem == ProbeProblem::CannotOpen) {
      EXPECT_EQ(r.failure.systemError, ENOENT);
    }
    // The header bytes are kept for a wrong magic alone; in the other cases the expected header is
    // empty.
    EXPECT_EQ(r.failure.header, c.header);
    // Offset and count are compared just where the probe got past the magic, as before that it has
    // not read them.
    if (c.problem != ProbeProblem::NotABook && c.problem != ProbeProblem::CannotOpen) {
      EXPECT_EQ(r.failure.tocOffset, c.tocOffset);
      EXPECT_EQ(r.failure.entryCount, c.entryCount);
    }
    Trbfile reader;
    reader.SetMaintainConsistancy(true);
    reader.SetFilename(path);
    EXPECT_EQ(reader.ErrorStr(), c.readerError);
    // OpenBook throws where ProbeBook returns the failure, and the exception carries the same
    // problem along with the path.
    try {
      OpenBook(path);
      ADD_FAILURE() << "no error";
    } catch (const EProbeError& e) {
      EXPECT_EQ(e.Path(), path);
      EXPECT_EQ(e.Failure().problem, c.problem);
    }
  }
  // The second magic is a book when asked for.
  TempDir dir;
  const std::string ebf = SaveBook(dir, RbWriter().Magic(std::string("\xB0\x0C\xF0\x0D\x02\x00", 6)).Stored("a", "1"));
  // The option is needed: the same magic without it is refused as NotABook in the table above.
  EXPECT_TRUE(ProbeBook(ebf, {.ebf = true}).book.has_value());
}

TEST(BookIndex, WhatIsNoRegularFileIsNotOpened) {
  TempDir dir;
  // Opening a pipe for reading normally blocks until something writes to it, so a probe that
  // opened it first and checked later would hang here.
  ASSERT_EQ(::mkfifo((dir / "pipe.rb").c_str(), 0600), 0);
  for (const std::string& path : {dir / "pipe.rb", dir.path().string()}) {
    const ProbeResult r = ProbeBook(path);
    EXPECT_EQ(r.failure.problem, ProbeProblem::CannotOpen) << path;
    // The exact error is left open, but some error must be given so that the user can be told a
    // cause.
    EXPECT_NE(r.failure.systemError, 0);
  }
}

// Slots beyond the end read as zero bytes; a record cut short keeps what
// lies before the end of the file.
TEST(BookIndex, ATableOrRecordCutByTheEndOfTheFile) {
  TempDir dir;
  const std::string whole = RbWriter().Stored("a.txt", "1").Info("TITLE=T\nAUTHOR=A\nGENRE=G\n").Build();
  // "GENRE=G" and its line feed are 8 bytes, so the cut takes exactly that line and leaves title
  // and author whole.
  WriteFile(dir / "cut.rb", whole.substr(0, whole.size() - 8));
  const BookIndex book = OpenBook(dir / "cut.rb");
  EXPECT_TRUE(book.Info().cutShort);
  EXPECT_EQ(book.Info().title, "T");
  EXPECT_EQ(book.Info().author, "A");
  EXPECT_EQ(book.Info().genre, "");

  RbWriter w;
  // The count claims three entries while one was added.
  w.Stored("a.txt", "1").EntryCountField(3);
  const std::string table = w.Build();
  // The file now ends 10 bytes into the second slot. The first slot is whole, and the third lies
  // wholly beyond the end, so it must equal an entry of zeros.
  WriteFile(dir / "short.rb", table.substr(0, rb::kStandardTocOffset + rb::kTocCountSize + rb::kTocEntrySize + 10));
  const BookIndex shortTable = OpenBook(dir / "short.rb");
  ASSERT_EQ(shortTable.EntryCount(), 3);
  EXPECT_EQ(shortTable.Entry(1).name, "a.txt");
  EXPECT_EQ(shortTable.Entry(3), rb::TocEntry{});
}

// What is read after the probe comes from the file probed, whatever its
// path names meanwhile.
TEST(BookIndex, ReadsTheFileItProbed) {
  TempDir dir;
  const std::string path = SaveBook(dir, RbWriter().Stored("a.txt", "first book"));
  const BookIndex book = OpenBook(path);
  SaveBook(dir, RbWriter().Stored("a.txt", "other book"), "other.rb");
  // The rename puts another file under the path, while the first lives on through the handle the
  // index holds. Both books have the same layout and texts of 10 bytes, so reading through the
  // path again would give "other book" without any error.
  std::filesystem::rename(dir / "other.rb", path);
  std::string bytes(10, '\0');
  EXPECT_EQ(book.File().ReadAtShared(book.Entry(1).offset, bytes.data(), bytes.size()), 10u);
  EXPECT_EQ(bytes, "first book");
}

}  // namespace
// A final ".rb" in any case is replaced; any other name has ".epub" added to it. In "dir/.rb" the
// whole name is ".rb", which is no extension, so it is kept.
TEST(BookFileNames, EpubBesideTheBook) {
  const std::pair<std::string, std::string> cases[] = {
      {"book.rb", "book.epub"},    {"dir/Book.RB", "dir/Book.epub"},
      {"book", "book.epub"},       {"book.rb.bak", "book.rb.bak.epub"},
      {"dir/.rb", "dir/.rb.epub"}, {"a.Rb", "a.epub"},
  };
  for (const auto& [book, epub] : cases) EXPECT_EQ(EpubPathFor(book), epub) << book;
}

}  // namespace quarvel
