// SPDX-License-Identifier: MIT
// What the reading window shows of a book is what the book model says:
// links as the model resolves and escapes them, the cover by the model's
// rule also for a damaged book, the title decoded as the pages are.

#include <gtest/gtest.h>

#include "app/reading/BookView.h"
#include "base/FileStream.h"
#include "testing/Pictures.h"
#include "testing/RbWriter.h"
#include "testing/TempDir.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel::app {
namespace {

using testsupport::RbWriter;
using testsupport::TempDir;

std::unique_ptr<BookView> Open(const std::string& path) {
  return std::make_unique<BookView>(std::make_shared<const FileStream>(path, FileStream::Mode::OpenRead), "");
}

// External addresses keep their escapes: "%20" is no "%2520", "#sec" no
// "%23sec", a mailto subject is not escaped twice.
TEST(BookView, ExternalLinksAsTheModelWritesThem) {
  TempDir dir;
  RbWriter()
      .Compressed("a.html",
                  "<p><a href=\"http://example.org/a%20b#sec\">web</a> "
                  "<a href=\"mailto:x@example.org?subject=Hello%20there\">mail</a> "
                  "<a href=\"http://example.org/a b\">blank</a></p>")
      .Save(dir / "links.rb");
  const std::unique_ptr<BookView> view = Open(dir / "links.rb");
  const std::string& xhtml = view->Page(1)->xhtml;
  EXPECT_NE(xhtml.find("href=\"http://example.org/a%20b#sec\""), std::string::npos) << xhtml;
  EXPECT_NE(xhtml.find("href=\"mailto:x@example.org?subject=Hello%20there\""), std::string::npos) << xhtml;
  EXPECT_NE(xhtml.find("href=\"http://example.org/a%20b\""), std::string::npos) << xhtml;
}

// A page that opens with a spacer and is damaged further on: what could be
// read is shown, and the spacer is no cover, as the export and the
// thumbnail have it.
TEST(BookView, ADamagedPageKeepsTheModelsCoverRule) {
  TempDir dir;
  std::string start = "<html><body><img src=dot.gif><p>The start";
  start += std::string(4096 - start.size(), ' ');
  RbWriter()
      .Raw("a.html", testsupport::CompressedEntryBytes(2, 8192, {testsupport::ZlibCompress(start), "not zlib"}), 8)
      .Stored("dot.gif", testsupport::kGif)
      .Info("TITLE=Spacer\n")
      .Save(dir / "spacer.rb");
  const std::unique_ptr<BookView> view = Open(dir / "spacer.rb");
  EXPECT_FALSE(view->Cover());
  const std::shared_ptr<const RenderedPage> page = view->Page(1);
  EXPECT_EQ(page->state, book::ChapterState::Damaged);
  EXPECT_NE(page->xhtml.find("The start"), std::string::npos);
  EXPECT_EQ(view->Metadata().title, "Spacer");
}

// A record in windows-1251, its page declaring so: the title reads as the
// page does.
TEST(BookView, TheRecordIsDecodedAsThePagesAre) {
  TempDir dir;
  RbWriter()
      .Compressed("a.html",
                  "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"></head>"
                  "<body><p>\xD2\xE5\xEA\xF1\xF2</p></body></html>")
      .Info("TITLE=\xC2\xEE\xE9\xED\xE0 \xE8 \xEC\xE8\xF0\nAUTHOR=\xCB\xE5\xE2 \xD2\xEE\xEB\xF1\xF2\xEE\xE9\n")
      .Save(dir / "war.rb");
  const BookMetadata meta = Open(dir / "war.rb")->Metadata();
  EXPECT_EQ(meta.title, "\xD0\x92\xD0\xBE\xD0\xB9\xD0\xBD\xD0\xB0 \xD0\xB8 \xD0\xBC\xD0\xB8\xD1\x80");
  EXPECT_EQ(meta.author, "\xD0\x9B\xD0\xB5\xD0\xB2 \xD0\xA2\xD0\xBE\xD0\xBB\xD1\x81\xD1\x82\xD0\xBE\xD0\xB9");
}

}  // namespace
}  // namespace quarvel::app
