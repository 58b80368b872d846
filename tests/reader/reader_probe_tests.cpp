// SPDX-License-Identifier: MIT
// Probing a book: header, table of contents, information record, errors and
// events.

#include <gtest/gtest.h>
#include <cerrno>

#include "base/Exceptions.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

using testsupport::EventLog;
using testsupport::MessageOf;
using testsupport::ProbedBook;
using testsupport::RbWriter;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::WriteFile;

// The length is given because the last byte is zero: without it the string would end after five
// bytes and the magic would be one short.
const std::string kEbfMagic("\xB0\x0C\xF0\x0D\x02\x00", 6);

TEST(EntryNames, DecodedByTheNameRules) {
  struct Case {
    std::string stored;
    std::string expected;
  };
  // Zero bytes are skipped and do not end the name, so "a\0b" gives "ab" and leading zeros vanish.
  // Both kinds of slash become "_". A name of 32 characters is kept whole.
  const Case cases[] = {
      {std::string(32, 'x'), std::string(32, 'x')},
      {std::string("a\0b", 3), "ab"},
      {"img/pic.gif", "img_pic.gif"},
      {"dir\\x.htm", "dir_x.htm"},
      {std::string("\0\0lead", 6), "lead"},
      {"", ""},
  };
  for (const Case& c : cases) {
    ProbedBook p(RbWriter().Stored(c.stored, "data"));
    ASSERT_EQ(p.reader.Probe(), ProbeError::None);
    EXPECT_EQ(p.reader.EntryName(1), c.expected) << "stored " << c.stored;
  }
}

TEST(Probe, FillsHeaderTocAndInformation) {
  // PUBLISHER fills Editor, HKEY fills Dictionary, and URL fills RbName with the part after
  // "ebook:". The last line needs its line feed too, or it would be ignored.
  const std::string info =
      "TITLE=The Book\nAUTHOR=Someone\nGENERATOR=RocketPublisher 1.0\nPUBLISHER=Pub\n"
      "GENRE=Fable\nBODY=index.html\nMENUMARK=1\nHKEY=1\nURL=ebook:thebook\n";
  RbWriter w;
  w.Stored("index.html", "<html></html>", 0).Compressed("page.html", std::string(5000, 'p')).Info(info);
  ProbedBook p(w);
  const Trbfile& r = p.reader;
  EXPECT_EQ(r.Probe(), ProbeError::None);
  EXPECT_EQ(r.ErrorStr(), "");
  EXPECT_TRUE(r.RBFormat());
  EXPECT_EQ(r.Filename(), p.path);
  EXPECT_EQ(r.TocOffset(), RbWriter::kHeaderSize);
  // Size is that of the whole file, so it is compared with the bytes the same writer builds again.
  EXPECT_EQ(r.Size(), static_cast<int32_t>(w.Build().size()));
  // The information record counts as an entry like the other two and takes the last place in the
  // table.
  EXPECT_EQ(r.Nfiles(), 3);
  EXPECT_EQ(r.EntryName(2), "page.html");
  EXPECT_EQ(r.EntryType(2), 8);
  // "<html></html>" has 13 characters.
  EXPECT_EQ(r.EntryLength(1), 13);
  EXPECT_EQ(r.EntryName(3), "book.info");
  EXPECT_EQ(r.Title(), "The Book");
  EXPECT_EQ(r.Author(), "Someone");
  EXPECT_EQ(r.Generator(), "RocketPublisher 1.0");
  EXPECT_EQ(r.Editor(), "Pub");
  EXPECT_EQ(r.Genre(), "Fable");
  EXPECT_EQ(r.Body(), "index.html");
  EXPECT_EQ(r.RbName(), "thebook");
  EXPECT_TRUE(r.ActivMenu());
  EXPECT_TRUE(r.Dictionary());
}

TEST(Probe, EventOrderOfAFullProbe) {
  TempDir dir;
  const std::string path = SaveBook(dir, RbWriter().Stored("a", "1").Stored("b", "2"));
  Trbfile r;
  r.SetMaintainConsistancy(true);
  // The log must be attached before Filename is written, because with MaintainConsistancy on that
  // call runs the whole probe.
  EventLog log(r);
  r.SetFilename(path);
  // Reset, six magic bytes and the match, then two events per TOC entry.
  const std::vector<std::string> expected = {"P0", "P1", "P2", "P3", "P4", "P5", "P6",
                                             "P0", "P1", "P0", "P2", "P0", "F"};
  EXPECT_EQ(log.events, expected);
  // The maximum left behind is the entry count, not the six bytes of the magic.
  EXPECT_EQ(r.ProgressMax(), 2);
}

TEST(Probe, WithoutMaintainConsistancyNothingIsRead) {
  TempDir dir;
  const std::string path = SaveBook(dir, RbWriter().Stored("a", "1"));
  Trbfile r;
  EventLog log(r);
  r.SetFilename(path);
  // F comes although nothing was probed, so a handler must not take it as a sign that a book is
  // loaded.
  EXPECT_EQ(log.events, (std::vector<std::string>{"P0", "F"}));
  EXPECT_FALSE(r.RBFormat());
  EXPECT_EQ(r.Nfiles(), 0);
  EXPECT_EQ(r.Filename(), path);
  // Asking for the contents runs the earlier steps as well: the magic, the table's offset and the
  // entry count.
  r.GetTocContent();  // on demand
  EXPECT_EQ(r.Nfiles(), 1);
}

TEST(Probe, ErrorsRecordedWithCodeMessageAndOneEvent) {
  TempDir dir;
  WriteFile(dir / "five.rb", "abcde");
  // 64 bytes are more than the magic needs, so this file is refused for its content and not for
  // being short.
  WriteFile(dir / "badmagic.rb", std::string(64, 'x'));
  // The magic is right but the file ends after 20 bytes, so probing gets past IsRb and fails in a
  // later step.
  WriteFile(dir / "shortheader.rb", std::string("\xB0\x0C\xB0\x0C\x02\x00", 6) + std::string(14, '\0'));
  RbWriter good;
  good.Stored("a", "1");
  const std::string goodBytes = good.Build();
  // Each variant starts from a copy of good, so one changed field does not carry over into the
  // next file.
  SaveBook(dir, RbWriter(good).Magic(kEbfMagic), "ebf.rb");
  SaveBook(dir, RbWriter(good).TocOffsetField(-5), "negtoc.rb");
  SaveBook(dir, RbWriter(good).EntryCountField(0), "zero.rb");
  SaveBook(dir, RbWriter(good).EntryCountField(-1), "negcount.rb");
  // 1001 is one more than the table can hold.
  SaveBook(dir, RbWriter(good).EntryCountField(1001), "toomany.rb");
  SaveBook(dir, RbWriter(good).TocOffsetField(1 << 30), "tocbeyond.rb");

  struct Case {
    std::string file;
    ProbeError code;
    std::string message;
  };
  // The tag in brackets names the step that gave up. A negative table offset is caught by
  // GetNfiles, but one far beyond the file gets through to GetTocContent, where a count outside 1
  // .. 1000 is refused too.
  const Case cases[] = {
      {"", ProbeError::CannotOpen, "Could not open file !(isrb)"},
      {"missing.rb", ProbeError::CannotOpen, "Could not open file !(isrb)"},
      {".", ProbeError::CannotOpen, "Could not open file !(isrb)"},  // a directory
      {"five.rb", ProbeError::BadFormat, "File has not a proper format !(isrb)"},
      {"badmagic.rb", ProbeError::BadFormat, "File has not a proper format !(isrb)"},
      {"ebf.rb", ProbeError::BadFormat, "File has not a proper format !(isrb)"},
      {"shortheader.rb", ProbeError::BadFormat, "File has not a proper format !(GetNfiles)"},
      {"negtoc.rb", ProbeError::BadFormat, "File has not a proper format !(GetNfiles)"},
      {"zero.rb", ProbeError::BadFormat, "File has not a proper format !(GetTocContent)"},
      {"negcount.rb", ProbeError::BadFormat, "File has not a proper format !(GetTocContent)"},
      {"toomany.rb", ProbeError::BadFormat, "File has not a proper format !(GetTocContent)"},
      {"tocbeyond.rb", ProbeError::BadFormat, "File has not a proper format !(GetTocContent)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Trbfile r;
    r.SetMaintainConsistancy(true);
    EventLog log(r);
    // The empty name has to stay empty: joined to dir it would name the directory, which is the
    // case "." already covers.
    r.SetFilename(c.file.empty() ? "" : dir / c.file);
    EXPECT_EQ(r.Probe(), c.code);
    EXPECT_EQ(r.ErrorNo(), static_cast<int32_t>(c.code));
    EXPECT_EQ(r.ErrorStr(), c.message);
    // A failed probe clears Filename, so a caller who wants to name the file in a message must
    // have kept the path.
    EXPECT_EQ(r.Filename(), "");
    EXPECT_FALSE(r.RBFormat());
    EXPECT_EQ(r.Nfiles(), 0);
    EXPECT_EQ(log.Count("E"), 1u);
    // F closes the write of Filename after a failure as well, and the error event comes before it.
    EXPECT_EQ(log.events.back(), "F");
  }
}

TEST(Probe, EachOperationTagsItsOwnMessages) {
  // Called directly on a missing file, each operation reports under its tag
  // except that the chain reaches IsRb first.
  TempDir dir;
  WriteFile(dir / "not.rb", "plain text, not a book");
  struct Case {
    // Pointers to members let one loop run the same check on several operations.
    void (Trbfile::*op)();
    std::string message;
  };
  const Case cases[] = {
      {&Trbfile::IsRb, "File has not a proper format !(isrb)"},
      {&Trbfile::GetTocOffset, "File has not a proper format !(isrb)"},
      {&Trbfile::GetSize, "File has not a proper format !(isrb)"},
      {&Trbfile::GetNfiles, "File has not a proper format !(isrb)"},
      {&Trbfile::GetTocContent, "File has not a proper format !(isrb)"},
  };
  for (const Case& c : cases) {
    Trbfile r;
    // MaintainConsistancy is off, so this reads nothing and the operation called next is the first
    // to touch the file.
    r.SetFilename(dir / "not.rb");
    (r.*c.op)();
    EXPECT_EQ(r.ErrorStr(), c.message);
  }
  // With RBFormat already true, the file vanishing is reported by the
  // operation itself.
  RbWriter().Stored("a", "1").Save(dir / "gone.rb");
  struct Open {
    void (Trbfile::*op)();
    std::string message;
  };
  // These two need only the magic checked beforehand, so a single call of IsRb is enough to
  // prepare them.
  const Open opens[] = {
      {&Trbfile::GetTocOffset, "Could not open file !(getTocOffset)"},
      {&Trbfile::GetSize, "Could not open file !(getsize)"},
  };
  for (const Open& c : opens) {
    // The file is written anew in each round, because the round before removed it.
    RbWriter().Stored("a", "1").Save(dir / "gone.rb");
    Trbfile r;
    r.SetFilename(dir / "gone.rb");
    // IsRb must succeed while the file is still there. Otherwise the operation would run it first
    // and the message would carry the tag isrb.
    r.IsRb();
    ASSERT_TRUE(r.RBFormat());
    std::filesystem::remove(dir / "gone.rb");
    (r.*c.op)();
    EXPECT_EQ(r.Probe(), ProbeError::CannotOpen);
    EXPECT_EQ(r.Probe(), ProbeError::CannotOpen);
    EXPECT_EQ(r.ProbeSystemError(), ENOENT);
    EXPECT_EQ(r.ErrorStr(), c.message);
  }
  {
    RbWriter().Stored("a", "1").Save(dir / "gone.rb");
    Trbfile r;
    r.SetFilename(dir / "gone.rb");
    // With offset and size already read, GetNfiles is the first step to miss the file, so its own
    // tag appears.
    r.GetTocOffset();
    r.GetSize();
    std::filesystem::remove(dir / "gone.rb");
    r.GetNfiles();
    EXPECT_EQ(r.ErrorStr(), "Could not open file !(GetNfiles)");
  }
  {
    RbWriter().Stored("a", "1").Save(dir / "gone.rb");
    Trbfile r;
    r.SetFilename(dir / "gone.rb");
    // This completes the steps before GetTocContent, which is then the one that finds the file
    // gone.
    r.GetNfiles();
    std::filesystem::remove(dir / "gone.rb");
    r.GetTocContent();
    EXPECT_EQ(r.ErrorStr(), "Could not open file !(GetTocContent)");
  }
}

TEST(Probe, TheSystemErrorBehindCannotOpenIsKeptUntilTheNextProbe) {
  TempDir dir;
  Trbfile r;
  r.SetMaintainConsistancy(true);
  r.SetFilename(dir / "missing.rb");
  EXPECT_EQ(r.Probe(), ProbeError::CannotOpen);
  EXPECT_EQ(r.ProbeSystemError(), ENOENT);
  WriteFile(dir / "five.rb", "abcde");
  // This file can be opened but is no book, so the ENOENT of the probe before must not linger
  // beside BadFormat.
  r.SetFilename(dir / "five.rb");
  EXPECT_EQ(r.Probe(), ProbeError::BadFormat);
  EXPECT_EQ(r.ProbeSystemError(), 0);
  r.SetFilename(SaveBook(dir, RbWriter().Stored("a", "1")));
  EXPECT_EQ(r.Probe(), ProbeError::None);
}

TEST(Probe, EbfMagicAcceptedOnlyWithTheOption) {
  ProbedBook refused(RbWriter().Magic(kEbfMagic).Stored("a", "1"));
  EXPECT_EQ(refused.reader.Probe(), ProbeError::BadFormat);
  // The option goes in through the constructor because it has to be set before the book is probed.
  // The two books are otherwise identical.
  ProbedBook accepted(RbWriter().Magic(kEbfMagic).Stored("a", "1"), /*ebf=*/true);
  EXPECT_EQ(accepted.reader.Probe(), ProbeError::None);
  EXPECT_EQ(accepted.reader.Nfiles(), 1);
}

TEST(Probe, AfterAnErrorOperationsDoNothingUntilFilenameIsWritten) {
  TempDir dir;
  WriteFile(dir / "five.rb", "abcde");
  Trbfile r;
  r.SetMaintainConsistancy(true);
  r.SetFilename(dir / "five.rb");
  ASSERT_EQ(r.Probe(), ProbeError::BadFormat);
  // The log starts after the failed probe, so it would show anything the four calls below set off.
  EventLog log(r);
  r.GetTocContent();
  r.GetNfiles();
  r.GetTocOffset();
  r.GetSize();
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(r.Probe(), ProbeError::BadFormat);

  // Writing Filename clears the recorded error, and that lets the operations work again.
  r.SetFilename(SaveBook(dir, RbWriter().Stored("a", "1")));
  EXPECT_EQ(r.Probe(), ProbeError::None);
  EXPECT_EQ(r.ErrorStr(), "");
  EXPECT_EQ(r.Nfiles(), 1);
}

TEST(Probe, TocBeyondTheEndOfTheFileReadsAsZero) {
  // Three entries claimed, one stored: the missing slots read as zero bytes.
  RbWriter w;
  w.Stored("only", "x").EntryCountField(3);
  std::string bytes = w.Build();
  TempDir dir;
  const std::string path = dir / "cut.rb";
  // The file is cut after the header, the entry count and one 44-byte entry, which removes the
  // data of "only" as well. Probing still succeeds, since it does not read the data of an entry
  // that is no information record.
  WriteFile(path, bytes.substr(0, RbWriter::kHeaderSize + 4 + 44));
  Trbfile r;
  r.SetMaintainConsistancy(true);
  r.SetFilename(path);
  EXPECT_EQ(r.Probe(), ProbeError::None);
  // The claimed count is kept, so callers can meet entries with an empty name and offset 0.
  EXPECT_EQ(r.Nfiles(), 3);
  EXPECT_EQ(r.EntryName(1), "only");
  EXPECT_EQ(r.EntryName(3), "");
  EXPECT_EQ(r.EntryOffset(3), 0);
}

TEST(Probe, ThousandEntriesFitTheTable) {
  RbWriter w;
  // 1000 is the largest count accepted, and 1001 is refused as a bad format.
  for (int i = 1; i <= 1000; ++i) w.Stored("e" + std::to_string(i), "d");
  ProbedBook p(w);
  EXPECT_EQ(p.reader.Probe(), ProbeError::None);
  EXPECT_EQ(p.reader.Nfiles(), 1000);
  EXPECT_EQ(p.reader.EntryName(1000), "e1000");
  EXPECT_THROW(p.reader.EntryName(1001), EIndexError);
  EXPECT_THROW(p.reader.EntryName(0), EIndexError);
}

TEST(SetDefaultsProp, ClearsBookFieldsKeepsOptionsAndError) {
  ProbedBook p(RbWriter().Stored("a", "1").Info("TITLE=T\nMENUMARK=1\n"));
  Trbfile& r = p.reader;
  // The error text, the progress maximum and the Ebf option get values other than their defaults,
  // so that keeping them can be told from resetting them.
  r.SetErrorStr("kept");
  r.SetProgressMax(77);
  r.SetEbf(true);
  EventLog log(r);
  r.SetDefaultsProp();
  EXPECT_EQ(log.events, std::vector<std::string>{"P0"});
  EXPECT_EQ(r.Filename(), "");
  EXPECT_EQ(r.Title(), "");
  EXPECT_EQ(r.Nfiles(), 0);
  EXPECT_EQ(r.TocOffset(), 0);
  EXPECT_FALSE(r.RBFormat());
  EXPECT_FALSE(r.ActivMenu());
  EXPECT_EQ(r.ErrorStr(), "kept");
  EXPECT_EQ(r.ProgressMax(), 77);
  EXPECT_TRUE(r.Ebf());
  EXPECT_TRUE(r.MaintainConsistancy());
  // Nfiles is 0 by now and index 1 is still accepted, so EntryName does not check its index
  // against Nfiles.
  EXPECT_EQ(r.EntryName(1), "a");  // the table is left alone
}

// --- Information record ----------------------------------------------------

struct InfoCase {
  const char* what;
  std::string record;
  // The cases fill these fields by position, so the order matters: editor comes before generator.
  // Fields a case leaves out stay empty and are compared too, so a value stored in the wrong field
  // shows.
  std::string title{}, author{}, editor{}, generator{}, rbName{};
  bool menu = false, dictionary = false;
};

TEST(InfoRecord, KeysValuesAndLineRules) {
  // The value is whatever follows the key up to the line feed, so "AUTHOR=TITLE=x" gives the
  // author "TITLE=x" and no title. PUBLISHER and PUB_NAME write the same field, and the later line
  // wins. The switches look only at how the line begins, so "HKEY=1x" turns the dictionary on.
  const InfoCase cases[] = {
      {"plain", "TITLE=A\nAUTHOR=B\n", "A", "B"},
      {"last line without a line feed is ignored", "TITLE=A\nAUTHOR=B", "A", ""},
      {"carriage return stays in the value", "TITLE=My Book\r\n", "My Book\r"},
      {"later lines overwrite", "TITLE=A\nTITLE=B\n", "B"},
      {"PUB_NAME after PUBLISHER replaces it", "PUBLISHER=P\nPUB_NAME=Q\n", "", "", "Q"},
      {"keys are case-sensitive", "title=a\nAuthor=b\n", "", ""},
      {"key must start the line", " TITLE=a\n", ""},
      {"first key in table order wins", "AUTHOR=TITLE=x\n", "", "TITLE=x"},
      {"switches ignore the rest", "MENUMARK=1 and more\nHKEY=1x\n", "", "", "", "", "", true, true},
      {"switch needs its value", "MENUMARK=0\nHKEY=2\n", ""},
      {"URL needs the ebook scheme", "URL=ebook:name\n", "", "", "", "", "name"},
      {"other URLs ignored", "URL=http://x\n", ""},
      {"empty value", "GENERATOR=\n", ""},
      {"value with equals signs", "TITLE=a=b\n", "a=b"},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.what);
    ProbedBook p(RbWriter().Stored("a.html", "x").Info(c.record));
    const Trbfile& r = p.reader;
    EXPECT_EQ(r.Title(), c.title);
    EXPECT_EQ(r.Author(), c.author);
    EXPECT_EQ(r.Editor(), c.editor);
    EXPECT_EQ(r.Generator(), c.generator);
    EXPECT_EQ(r.RbName(), c.rbName);
    EXPECT_EQ(r.ActivMenu(), c.menu);
    EXPECT_EQ(r.Dictionary(), c.dictionary);
  }
}

TEST(InfoRecord, LastEntryEndingInInfoWins) {
  // The ending is compared with regard to case, so x.INFO does not count although it stands last,
  // and b.info is the one used.
  ProbedBook p(
      RbWriter().Info("TITLE=from a\n", "a.info").Info("TITLE=from b\n", "b.info").Stored("x.INFO", "TITLE=no\n"));
  EXPECT_EQ(p.reader.Title(), "from b");
}

TEST(InfoRecord, ReadWhateverTheEntryType) {
  // Type 8 is the type of a compressed entry, yet the record is plain text and is read as it
  // stands, without inflating.
  ProbedBook p(RbWriter().Raw("book.info", "TITLE=typed\n", 8));
  EXPECT_EQ(p.reader.Title(), "typed");
}

TEST(InfoRecord, OnlyTheFirstTwentyFiveLinesAreRead) {
  std::string record;
  for (int i = 1; i <= 24; ++i) record += "X=" + std::to_string(i) + "\n";
  record += "TITLE=line 25\nAUTHOR=line 26\n";
  ProbedBook p(RbWriter().Info(record));
  EXPECT_EQ(p.reader.Title(), "line 25");
  EXPECT_EQ(p.reader.Author(), "");
}

TEST(InfoRecord, NoInfoEntryLeavesFieldsEmpty) {
  // The first name contains "info" but not at its end. The second is shorter than the ending, so
  // the comparison must cope with that too.
  ProbedBook p(RbWriter().Stored("information.txt", "TITLE=x\n").Stored("inf", "TITLE=y\n"));
  EXPECT_EQ(p.reader.Probe(), ProbeError::None);
  EXPECT_EQ(p.reader.Title(), "");
}

TEST(InfoRecord, RecordBeyondTheEndOfTheBookRaises) {
  RbWriter w;
  // The record has 8 bytes and claims 1000, so reading it runs past the end of the book.
  w.Raw("book.info", "TITLE=x\n", 2, /*length=*/1000);
  TempDir dir;
  const std::string path = SaveBook(dir, w);
  Trbfile r;
  r.SetMaintainConsistancy(true);
  // Unlike a bad header or table, which is recorded as a probe error, this failure leaves
  // SetFilename as an exception. Callers must be ready for both.
  EXPECT_EQ(MessageOf<EReadError>([&] { r.SetFilename(path); }), "read beyond end of file");
  EXPECT_EQ(r.Probe(), ProbeError::None);  // GetInfo records nothing

  TempDir dir2;
  // This time the offset lies beyond the file, and it must raise the same type of error.
  const std::string at = SaveBook(dir2, RbWriter().EntryAt("book.info", 10, 1 << 30, 2));
  Trbfile r2;
  r2.SetMaintainConsistancy(true);
  EXPECT_THROW(r2.SetFilename(at), EReadError);
}

TEST(InfoRecord, ZeroOrNegativeLengthReadsNothing) {
  // The offset is as far out as in the test above, where it raises. That nothing is raised here
  // shows that the length is checked before the reader goes to the data.
  ProbedBook p(RbWriter().EntryAt("book.info", -4, 1 << 30, 2));
  EXPECT_EQ(p.reader.Probe(), ProbeError::None);
  EXPECT_EQ(p.reader.Title(), "");
}

}  // namespace
}  // namespace quarvel
