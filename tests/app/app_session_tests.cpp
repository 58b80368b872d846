// SPDX-License-Identifier: MIT
// The reading session without a window: opening a book, what is remembered
// of it (place, zoom, encoding, bookmarks), the recent books, and the work
// in the background (contents, check, search, extraction, EPUB) with what it
// hands back and when.

#include <gtest/gtest.h>

#include <QApplication>
#include <QObject>
#include <QSettings>
#include <QTest>
#include <chrono>
#include <filesystem>

#include "app/reading/ReadingSession.h"
#include "testing/EpubFile.h"
#include "tests/support/AppTestUtil.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using app::Bookmark;
using app::ReadingPlace;
using app::ReadingSession;
using testsupport::Q;
using testsupport::RbWriter;
using testsupport::TempDir;
using testsupport::WaitFor;
using testsupport::WriteFile;

// Sessions on a fresh settings directory.
struct Sessions {
  TempDir dir;
  QObject context;
  Sessions() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Q(dir / "settings"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Q(dir / "settings"));
  }
  std::unique_ptr<ReadingSession> Make() { return std::make_unique<ReadingSession>(&context); }
  std::string Book(const std::string& name, const std::string& title, const std::string& extra = {}) {
    RbWriter w;
    w.Compressed("a.html", "<h1>" + title + "</h1><p>first page of " + title + "</p>")
        .Compressed("b.html", "<h2>Second</h2><p>second page</p>")
        .Info("TITLE=" + title + "\n" + extra);
    w.Save(dir / name);
    return dir / name;
  }
};

TEST(ReadingSession, RemembersPlaceZoomEncodingAndBookmarksPerBook) {
  Sessions s;
  const std::string book = s.Book("one.rb", "One");
  {
    auto session = s.Make();
    ASSERT_EQ(session->Open(Q(book)), std::nullopt);
    EXPECT_EQ(session->RememberedPlace(), std::nullopt);
    // Bookmarks made before the identifier is known are kept all the same.
    ASSERT_TRUE(session->AddBookmark({{2, 20}, "later"}));
    ASSERT_TRUE(session->AddBookmark({{1, 5}, "sooner"}));
    EXPECT_FALSE(session->AddBookmark({{3, 0}, "the record"}));  // no page of the book
    session->SetEncoding("windows-1251");
    session->Remember({2, 42}, 2);
  }
  auto session = s.Make();
  ASSERT_EQ(session->Open(Q(book)), std::nullopt);
  EXPECT_EQ(session->RememberedPlace(), (ReadingPlace{2, 42}));
  EXPECT_EQ(session->RememberedZoom(), 2);
  EXPECT_EQ(session->Encoding(), "WINDOWS-1251");
  // In book order, whatever order they were made in.
  EXPECT_EQ(session->Bookmarks(), (std::vector<Bookmark>{{{1, 5}, "sooner"}, {{2, 20}, "later"}}));
  session->RenameBookmark(0, "first");
  session->RemoveBookmark(1);
  session->RemoveBookmark(7);  // none such: nothing happens

  // Another book remembers nothing of this one.
  auto other = s.Make();
  ASSERT_EQ(other->Open(Q(s.Book("two.rb", "Two"))), std::nullopt);
  ASSERT_TRUE(WaitFor([&] { return !other->Identifier().empty(); }));
  EXPECT_EQ(other->RememberedPlace(), std::nullopt);
  EXPECT_TRUE(other->Bookmarks().empty());

  auto again = s.Make();
  ASSERT_EQ(again->Open(Q(book)), std::nullopt);
  EXPECT_EQ(again->Bookmarks(), (std::vector<Bookmark>{{{1, 5}, "first"}}));
}

// A book that is not there, no book, or unreadable leaves the open one open
// and says why in plain words.
TEST(ReadingSession, AFailedOpenKeepsTheBookOpen) {
  Sessions s;
  auto session = s.Make();
  const std::string book = s.Book("one.rb", "One");
  ASSERT_EQ(session->Open(Q(book)), std::nullopt);
  WriteFile(s.dir / "text.rb", "not a book");
  EXPECT_EQ(session->Open(Q(s.dir / "text.rb")),
            Q(s.dir / "text.rb") + ": not an RB book: the header is not recognised");
  EXPECT_EQ(session->Open(Q(s.dir / "gone.rb")), Q(s.dir / "gone.rb") + ": cannot open: No such file or directory");
  EXPECT_TRUE(session->HasBook());
  EXPECT_EQ(session->Path(), Q(book));
  EXPECT_EQ(ReadingSession::Problem(Q(book)), std::nullopt);
}

// Open Recent: the most recent first, ten at most, without books that are
// forgotten; every session hears of a change.
TEST(ReadingSession, RecentBooksAreSharedByEverySession) {
  Sessions s;
  auto first = s.Make();
  auto second = s.Make();
  int heard = 0;
  second->events.recentChanged = [&] { ++heard; };
  std::vector<QString> paths;
  for (int i = 0; i < 12; ++i) {
    paths.push_back(Q(s.Book("b" + std::to_string(i) + ".rb", "B" + std::to_string(i))));
    ASSERT_EQ(first->Open(paths.back()), std::nullopt);
  }
  ASSERT_EQ(first->Open(paths[5]), std::nullopt);
  QStringList recent = ReadingSession::RecentBooks();
  ASSERT_EQ(recent.size(), app::kRecentBooks);
  EXPECT_EQ(recent[0], paths[5]);
  EXPECT_EQ(recent[1], paths[11]);
  EXPECT_FALSE(recent.contains(paths[0]));
  ReadingSession::ForgetRecent(paths[11]);
  EXPECT_FALSE(ReadingSession::RecentBooks().contains(paths[11]));
  EXPECT_EQ(heard, 14);
}

// The contents arrive from the background for the book open now: a book
// replaced before its contents were ready never sends them.
TEST(ReadingSession, ContentsComeForTheBookOpenNow) {
  Sessions s;
  auto session = s.Make();
  int ready = 0;
  session->events.contentsReady = [&] { ++ready; };
  ASSERT_EQ(session->Open(Q(s.Book("one.rb", "One"))), std::nullopt);
  ASSERT_EQ(session->Open(Q(s.Book("two.rb", "Two"))), std::nullopt);
  ASSERT_TRUE(WaitFor([&] { return session->ContentsReady(); }));
  QTest::qWait(50);
  EXPECT_EQ(ready, 1);
  ASSERT_FALSE(session->Contents().empty());
  EXPECT_EQ(session->Contents().front().label, "Two");
}

TEST(ReadingSession, SearchesCheckAndWritesInTheBackground) {
  Sessions s;
  auto session = s.Make();
  const std::string book = s.Book("one.rb", "One");
  ASSERT_EQ(session->Open(Q(book)), std::nullopt);

  std::vector<app::FindHit> found;
  session->events.found = [&](const std::vector<app::FindHit>& hits) {
    found.insert(found.end(), hits.begin(), hits.end());
  };
  session->Find({"PAGE"}, 1);
  ASSERT_TRUE(WaitFor([&] { return session->Searching().done; }));
  // From the second page on and round: its hits come first.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].chapter, 1u);
  EXPECT_EQ(found[0].chapterLabel, "Second");
  EXPECT_EQ(found[0].before, "Second second ");
  EXPECT_EQ(found[0].match, "page");
  EXPECT_EQ(found[1].chapter, 0u);
  EXPECT_EQ(found[1].after, " of One");

  QString report;
  session->Check([&](const QString& r) { report = r; });
  ASSERT_TRUE(WaitFor([&] { return !report.isEmpty(); }));
  EXPECT_EQ(report, "the book is sound");

  QString outcome;
  bool ok = false;
  session->Extract(Q(s.dir / "out"), [&](const QString& o, bool done) {
    outcome = o;
    ok = done;
  });
  ASSERT_TRUE(WaitFor([&] { return !outcome.isEmpty(); }));
  EXPECT_TRUE(ok) << outcome.toStdString();
  EXPECT_TRUE(fs::exists(s.dir / "out/a.html"));
  EXPECT_EQ(outcome.left(10), "3 file(s),");

  std::optional<app::EpubOutcome> epub;
  session->SaveAsEpub(Q(s.dir / "one.epub"), [&](const app::EpubOutcome& o) { epub = o; });
  ASSERT_TRUE(WaitFor([&] { return epub.has_value(); }));
  EXPECT_EQ(epub->error, std::nullopt);
  EXPECT_TRUE(epub->warnings.empty());
  EXPECT_NO_THROW(testsupport::EpubFile(s.dir / "one.epub"));
}

}  // namespace
}  // namespace quarvel
