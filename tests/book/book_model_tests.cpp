// SPDX-License-Identifier: MIT
// One book model under every reader and writer: what a book says of itself
// survives being read from one format and written into another and back,
// and the rules the formats share give one answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "book/Book.h"
#include "epub/Convert.h"
#include "rbwriter/BookWriter.h"
#include "reader/BookIndex.h"
#include "readers/RbBook.h"
#include "readers/Sources.h"
#include "testing/EpubBuilder.h"
#include "testing/EpubFile.h"
#include "testing/TempDir.h"

namespace quarvel {
namespace {

using testsupport::TempDir;

struct Warnings {
  std::vector<std::string> said;
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& w) { said.push_back(w); };
  }
};

// The source's book written as an RB book at `path`.
void WriteRb(book::Book& source, const std::string& path) {
  rbwriter::WriteOptions options;
  options.generator = "Quarvel test";
  testsupport::WriteFile(path, rbwriter::WriteBook(source, options).bytes);
}

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t at = text.find(open);
  if (at == std::string::npos) return {};
  const size_t from = at + open.size();
  return text.substr(from, text.find(close, from) - from);
}

TEST(BookModel, AnEpubWrittenAsAnRbBookAndBackKeepsWhatItSaysOfItself) {
  testsupport::EpubSpec spec;
  spec.metadata =
      "<dc:title>Round Trip</dc:title>"
      "<dc:creator id=\"a1\">Jane Doe</dc:creator><meta refines=\"#a1\" property=\"file-as\">Doe, Jane</meta>"
      "<dc:creator>John Roe</dc:creator>"
      "<dc:language>fr</dc:language>"
      "<dc:identifier id=\"id\">urn:uuid:1b4e28ba-2fa1-11d2-883f-0016d3cca427</dc:identifier>"
      "<dc:date>2003-04-05</dc:date>"
      "<dc:rights>CC BY 4.0</dc:rights>"
      "<dc:subject>Fables</dc:subject><dc:subject>Animals</dc:subject>"
      "<dc:publisher>Pr\xC3\xA9"
      "face</dc:publisher>";
  spec.chapters = {{"one.xhtml", testsupport::Chapter("One", "<h1>One</h1><p>Le renard.</p>")},
                   {"two.xhtml", testsupport::Chapter("Two", "<h1>Two</h1><p>Le corbeau.</p>")}};
  TempDir dir;
  Warnings reading, writing, back;
  readers::SourceOptions sourceOptions;
  sourceOptions.onWarning = reading.Sink();
  const std::shared_ptr<book::Book> source = readers::ReadEpub(testsupport::BuildEpub(spec), "r.epub", sourceOptions);
  const book::Metadata before = source->Meta();
  WriteRb(*source, dir / "r.rb");

  readers::RbOptions rbOptions;
  rbOptions.onWarning = back.Sink();
  const std::shared_ptr<readers::RbBook> rb = readers::RbBook::Open(dir / "r.rb", rbOptions);
  const book::Metadata after = rb->Meta();
  EXPECT_EQ(after.title, before.title);
  ASSERT_EQ(after.creators.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(after.creators[i].name, before.creators[i].name);
    EXPECT_EQ(after.creators[i].fileAs, before.creators[i].fileAs);
  }
  EXPECT_EQ(after.creators[0].fileAs, "Doe, Jane");
  EXPECT_EQ(after.language, "fr");
  ASSERT_FALSE(after.identifiers.empty());
  EXPECT_EQ(after.identifiers.front().Uri(), "urn:uuid:1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  EXPECT_EQ(after.date, before.date);
  EXPECT_EQ(after.rights, "CC BY 4.0");
  EXPECT_EQ(after.subjects, (std::vector<std::string>{"Fables", "Animals"}));
  EXPECT_EQ(after.publisher,
            "Pr\xC3\xA9"
            "face");

  epub::ConvertOptions convert;
  convert.onWarning = writing.Sink();
  epub::ConvertBook(dir / "r.rb", dir / "r.epub", convert);
  const testsupport::EpubFile epub(dir / "r.epub");
  const std::string opf = epub.Data("EPUB/package.opf");
  EXPECT_EQ(Between(opf, "<dc:identifier id=\"book-id\">", "<"), "urn:uuid:1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  EXPECT_EQ(Between(opf, "<dc:title>", "<"), "Round Trip");
  EXPECT_NE(opf.find("<dc:creator id=\"creator\">Jane Doe</dc:creator>"), std::string::npos) << opf;
  EXPECT_NE(opf.find("<meta refines=\"#creator\" property=\"file-as\">Doe, Jane</meta>"), std::string::npos);
  EXPECT_NE(opf.find("<dc:creator id=\"creator-2\">John Roe</dc:creator>"), std::string::npos);
  EXPECT_EQ(Between(opf, "<dc:language>", "<"), "fr");
  EXPECT_EQ(Between(opf, "<dc:date>", "<"), "2003-04-05");
  EXPECT_EQ(Between(opf, "<dc:rights>", "<"), "CC BY 4.0");
  EXPECT_NE(opf.find("<dc:subject>Fables</dc:subject>"), std::string::npos);
  EXPECT_NE(opf.find("<dc:subject>Animals</dc:subject>"), std::string::npos);

  EXPECT_EQ(reading.said, std::vector<std::string>());
  EXPECT_EQ(back.said, std::vector<std::string>());
  EXPECT_EQ(writing.said, std::vector<std::string>());
}

// An EPUB whose identifier claims an ISBN with a wrong check digit and whose
// language is written as a name: the RB book gets no ISBN (one warning, when
// it is made), its language as a tag, its date; converting it back warns of
// nothing.
TEST(BookModel, AnInvalidIsbnIsNoIsbnAndALanguageNameATag) {
  testsupport::EpubSpec spec;
  spec.metadata =
      "<dc:title>Checked</dc:title><dc:language>English</dc:language>"
      "<dc:identifier id=\"id\">urn:isbn:9780306406158</dc:identifier><dc:date>2011-07-01</dc:date>";
  spec.chapters = {{"a.xhtml", testsupport::Chapter("A", "<p>text</p>")}};
  TempDir dir;
  Warnings reading, back;
  readers::SourceOptions sourceOptions;
  sourceOptions.onWarning = reading.Sink();
  const std::shared_ptr<book::Book> source = readers::ReadEpub(testsupport::BuildEpub(spec), "c.epub", sourceOptions);
  WriteRb(*source, dir / "c.rb");
  EXPECT_EQ(reading.said, std::vector<std::string>{"the identifier \"urn:isbn:9780306406158\" is not a valid ISBN; it "
                                                   "is kept as the book's identifier, not as its ISBN"});
  const BookIndex index = OpenBook(dir / "c.rb");
  EXPECT_EQ(index.Info().isbn, "");
  EXPECT_EQ(index.Info().language, "en");
  EXPECT_EQ(index.Info().identifier, "urn:isbn:9780306406158");
  EXPECT_EQ(index.Date().year, 2011);
  EXPECT_EQ(index.Date().month, 7);

  readers::RbOptions rbOptions;
  rbOptions.onWarning = back.Sink();
  const book::Metadata meta = readers::RbBook::Open(dir / "c.rb", rbOptions)->Meta();
  EXPECT_EQ(meta.language, "en");
  ASSERT_TRUE(meta.date);
  EXPECT_EQ(meta.date->day, 1);
  EXPECT_EQ(back.said, std::vector<std::string>());
}

// Makes the ZIP directory's entry for `name` say the member inflates to
// `size` bytes, whatever it holds.
void ClaimSize(std::string& zip, const std::string& name, uint32_t size) {
  constexpr size_t kUncompressedSize = 24, kNameLength = 28, kName = 46;
  for (size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
    const size_t length = static_cast<uint8_t>(zip[at + kNameLength]) | static_cast<uint8_t>(zip[at + kNameLength + 1])
                                                                            << 8;
    if (zip.compare(at + kName, length, name) != 0) continue;
    for (int i = 0; i < 4; ++i) zip[at + kUncompressedSize + i] = static_cast<char>(size >> (8 * i));
    return;
  }
  FAIL() << name << " is not in the archive";
}

// A source is read once, whatever names it again, and one that claims more
// content than a book may hold is refused before its chapters are read.
TEST(BookModel, ASourceIsReadOnceAndWithinTheContentBudget) {
  testsupport::EpubSpec twice;
  twice.chapters = {{"a.xhtml", testsupport::Chapter("A", "<p>text</p>")}};
  twice.spine = {0, 0, 0};
  Warnings warnings;
  readers::SourceOptions options;
  options.onWarning = warnings.Sink();
  const std::shared_ptr<book::Book> once = readers::ReadEpub(testsupport::BuildEpub(twice), "twice.epub", options);
  EXPECT_EQ(once->Chapters().size(), 1u);
  EXPECT_EQ(warnings.said,
            std::vector<std::string>({"the reading order names \"OEBPS/a.xhtml\" more than once; it is read once"}));

  // Three chapters whose entries in the archive's directory claim 45 MiB
  // each: they are never read.
  testsupport::EpubSpec large;
  for (const char* name : {"a.xhtml", "b.xhtml", "c.xhtml"})
    large.chapters.push_back({name, testsupport::Chapter(name, "<p>x</p>")});
  std::string claiming = testsupport::BuildEpub(large);
  for (const char* name : {"OEBPS/a.xhtml", "OEBPS/b.xhtml", "OEBPS/c.xhtml"}) ClaimSize(claiming, name, 45 << 20);
  try {
    readers::ReadEpub(std::move(claiming), "large.epub");
    ADD_FAILURE() << "an EPUB of 135 MiB of chapters was read";
  } catch (const EQuarvelError& e) {
    EXPECT_EQ(e.Cause(), ErrorCause::TooMuch);
    EXPECT_EQ(e.Subject(), ErrorSubject::Source);
    EXPECT_EQ(e.Detail(), "the content exceeds the 128 MiB a book may hold");
  }
}

}  // namespace
}  // namespace quarvel
