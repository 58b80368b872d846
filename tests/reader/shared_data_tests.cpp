// SPDX-License-Identifier: MIT
// Entries that share their data: legal, but a small book can claim to hold
// any amount that way. The check of a book judges shared pages once and
// still gives every entry its own lines; extraction refuses a book whose
// entries would write far more than it holds, unless asked not to.

#include <gtest/gtest.h>

#include <algorithm>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/WorkerPool.h"
#include "reader/CheckBook.h"
#include "reader/ExtractBook.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

using testsupport::CompressedEntryBytes;
using testsupport::MessageOf;
using testsupport::Pattern;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::SaveBook;
using testsupport::SharedDataBook;
using testsupport::TempDir;
using testsupport::ZlibCompress;

namespace fs = std::filesystem;

std::vector<std::string> Lines(const BookCheck& check) {
  std::vector<std::string> lines;
  for (const BookProblem& p : check.problems)
    lines.push_back(std::to_string(p.entry) + " " + p.text + (p.other > 0 ? " " + std::to_string(p.other) : ""));
  return lines;
}

// 999 entries on the pages of one: each page is decoded once, and the
// progress moves while they are.
TEST(SharedData, TheCheckDecodesSharedPagesOnce) {
  TempDir dir;
  const std::string book = SaveBook(dir, SharedDataBook(999, 300));
  std::vector<double> shares;
  const BookCheck check = CheckBook(book, nullptr, [&](double share) { shares.push_back(share); });
  EXPECT_FALSE(check.failure.has_value());
  EXPECT_EQ(check.entries, 1000);
  EXPECT_EQ(check.pagesJudged, 300);
  // Only the overlaps are problems.
  ASSERT_EQ(check.problems.size(), 998u);
  for (const BookProblem& p : check.problems) EXPECT_EQ(p.text, "overlaps");
  ASSERT_FALSE(shares.empty());
  EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
  EXPECT_EQ(shares.back(), 1.0);
  EXPECT_TRUE(std::any_of(shares.begin(), shares.end(), [](double s) { return s > 0 && s < 0.9; }));

  // The same with workers.
  EXPECT_EQ(CheckBook(book, std::make_shared<WorkerPool>(2), nullptr).pagesJudged, 300);
}

// What depends on an entry's length is judged for each entry; what its pages
// are, once for all, and told to each one the pages concern. A short entry
// first in the table does not keep the longer ones from being judged.
TEST(SharedData, EachEntryOnDamagedSharedDataGetsItsOwnLines) {
  const std::string good = ZlibCompress(Pattern(4096));
  const std::string data = CompressedEntryBytes(3, 3 * 4096, {good, "not zlib", good}) + "pad";
  const auto length = static_cast<int32_t>(data.size());
  const int32_t at = RbWriter::DataStart(6);
  TempDir dir;
  const std::string book = SaveBook(dir, RbWriter()
                                             .EntryAt("short", 4, at, 8)
                                             .Raw("a.html", data, 8)
                                             .EntryAt("b.html", length, at, 8)
                                             .EntryAt("cut.html", length - 13, at, 8)
                                             .EntryAt("table", 12, at, 8)
                                             .Stored("s.txt", "stored"));
  const std::string damaged = "page 2 does not inflate (zlib: incorrect header check)";
  const std::string padded = "3 bytes after its last page belong to no page";
  const BookCheck check = CheckBook(book, nullptr, nullptr);
  EXPECT_EQ(Lines(check), (std::vector<std::string>{
                              "1 is too short to hold the header of a compressed entry",
                              "2 overlaps 1",
                              "2 " + damaged,
                              "2 " + padded,
                              "3 overlaps 2",
                              "3 " + damaged,
                              "3 " + padded,
                              "4 overlaps 2",
                              "4 page 3 runs past the end of the entry",
                              "5 overlaps 2",
                              "5 its page table (3 pages) runs past the end of the entry",
                          }));
  EXPECT_EQ(check.pagesJudged, 3);
}

// What a book's entries would write, against the limit of its size.
TEST(SharedData, ExtractionRefusesABookThatWouldWriteFarMoreThanItHolds) {
  EXPECT_EQ(OutputLimit(0), kMinOutputLimit);
  EXPECT_EQ(OutputLimit(1 << 20), kMinOutputLimit);
  EXPECT_EQ(OutputLimit(int64_t{2} << 20), int64_t{2000} << 20);

  TempDir dir;
  const std::string book = SaveBook(dir, SharedDataBook(999, 300), "shared.rb");
  const int64_t size = static_cast<int64_t>(fs::file_size(book));
  const int64_t declared = 5 + int64_t{999} * 300 * 4096;
  ASSERT_GT(declared, OutputLimit(size));
  EXPECT_EQ(DeclaredOutput(OpenBook(book), ExtractOptions()), declared);

  struct Heard : ExtractObserver {
    std::vector<std::string> calls;
    void BookProbed(const BookIndex*, const std::string&) override { calls.push_back("probed"); }
    void EntryStarted(const BookIndex&, int32_t i) override { calls.push_back("started " + std::to_string(i)); }
  };
  const std::string out = dir / "out";
  ExtractOptions options;
  options.OutputDir = out;
  Heard heard;
  Trbfile reader;
  reader.SetMaintainConsistancy(true);
  EXPECT_EQ(MessageOf<EOutputLimitError>([&] { ExtractBook(reader, book, options, heard); }),
            "its entries would write " + std::to_string(declared) + " bytes, more than 1000 times the book's " +
                std::to_string(size) + " bytes");
  EXPECT_EQ(heard.calls, std::vector<std::string>{"probed"});
  EXPECT_FALSE(fs::exists(out));  // nothing made, nothing written

  // Listing writes nothing, so nothing is refused.
  options.ListOnly = true;
  EXPECT_EQ(ExtractBook(reader, book, options, heard).skipped, 1000);
}

// Index entries left out write nothing, so they claim nothing; without the
// limit a book is extracted as far as it goes.
TEST(SharedData, WhatIsLeftOutOrAllowedIsExtracted) {
  TempDir dir;
  const std::string index = SaveBook(dir, SharedDataBook(999, 300, false, true), "index.rb");
  ExtractOptions options;
  options.OutputDir = dir / "index";
  ExtractObserver quiet;
  Trbfile reader;
  reader.SetMaintainConsistancy(true);
  EXPECT_EQ(ExtractBook(reader, index, options, quiet).files.size(), 1u);
  EXPECT_EQ(ReadFile(dir / "index/a.txt"), "hello");
  options.SkipIndexFiles = false;
  EXPECT_THROW(ExtractBook(reader, index, options, quiet), EOutputLimitError);

  // Page 2 of the shared data is damaged: the run goes on past the limit and
  // stops at the damage, leaving no part of that entry behind.
  const std::string damaged = SaveBook(dir, SharedDataBook(999, 300, true), "damaged.rb");
  options = ExtractOptions();
  options.OutputDir = dir / "damaged";
  options.OutputLimit = false;
  EXPECT_THROW(ExtractBook(reader, damaged, options, quiet), EZlibError);
  EXPECT_EQ(ReadFile(dir / "damaged/a.txt"), "hello");
  EXPECT_FALSE(fs::exists(dir / "damaged/p1.html"));
}

}  // namespace
}  // namespace quarvel
