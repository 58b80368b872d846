// SPDX-License-Identifier: MIT
// The reading window: a book read in place through the EPUB export's model
// (reading order, contents, pictures, links), turning pages by keys, find
// across pages, the encoding menu, what it remembers, and damaged,
// encrypted and foreign files; the extraction window's Read button.

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTreeWidget>
#include <QWheelEvent>
#include <chrono>
#include <cmath>
#include <tuple>

#include "app/reading/ReadingWindow.h"
#include "epub/Publication.h"
#include "testing/EpubFile.h"
#include "tests/support/AppTestUtil.h"
#include "tests/support/HostileReadingBooks.h"
#include "tests/support/SizedPicture.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using app::FindState;
using app::ReadingWindow;
using testsupport::BoxRecorder;
using testsupport::CompressedEntryBytes;
using testsupport::EpubFile;
using testsupport::LanguageText;
using testsupport::Q;
using testsupport::RbWriter;
using testsupport::TempDir;
using testsupport::WaitFor;
using testsupport::Window;
using testsupport::WriteFile;
using testsupport::ZlibCompress;

std::string S(const QString& s) { return s.toStdString(); }

// A paragraph long enough to scroll.
std::string Filler(const std::string& word, int paragraphs = 60) {
  std::string text;
  for (int i = 0; i < paragraphs; ++i) text += "<p>" + word + " paragraph " + std::to_string(i) + "</p>";
  return text;
}

// A GIF of one pixel (35 bytes).
constexpr char kGifBytes[] =
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,"
    "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
const std::string kGif(kGifBytes, sizeof kGifBytes - 1);

// Entries: 1 index.html (BODY, links to the chapters), 2 ch1.html, 3 ch2.html,
// 4 cover.gif, 5 locked.html (encrypted), 6 notes.html (unlinked), 7 book.info.
RbWriter LinkedBook() {
  RbWriter w;
  w.Compressed("index.html",
               "<html><head><title>Start</title></head><body><img src=cover.gif alt=Cover><h1>Start</h1>"
               "<a href=ch1.html>Chapter One</a> <a href=\"ch2.html#middle\">The middle</a> "
               "<a href=locked.html>Locked</a> <a href=\"http://example.org/x\">Site</a></body></html>")
      .Compressed("ch1.html",
                  "<html><body><h1>One</h1>" + Filler("first") + "<a href=\"ch2.html#middle\">on</a></body></html>")
      .Compressed("ch2.html", "<html><body><h1>Two</h1>" + Filler("second") + "<a name=middle>Middle mark</a>" +
                                  Filler("after") + "<p>needle in two</p></body></html>")
      .Stored("cover.gif", kGif)
      .Stored("locked.html", "secret", 1)
      .Compressed("notes.html", "<html><body><p>notes with a needle</p></body></html>")
      .Info("TITLE=Linked Book\nAUTHOR=Doe, Jane\nPUBLISHER=Pub House\nGENRE=Tale\nBODY=index.html\n");
  return w;
}

// A reading window on a fresh settings directory; message boxes recorded.
struct Reader {
  TempDir dir;
  BoxRecorder boxes;
  std::unique_ptr<ReadingWindow> window;

  Reader() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Q(dir / "settings"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Q(dir / "settings"));
    window = std::make_unique<ReadingWindow>();
  }
  // A window like a second one the reader opens.
  void Reopen() {
    window->close();
    window = std::make_unique<ReadingWindow>();
  }
  ReadingWindow& operator*() { return *window; }
  ReadingWindow* operator->() { return window.get(); }
  std::string PageText() const { return S(window->PageView()->toPlainText()); }
};

std::vector<std::string> ContentsLabels(const QTreeWidget* tree) {
  std::vector<std::string> labels;
  for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it; ++it) labels.push_back(S((*it)->text(0)));
  return labels;
}

// --- The book through the model -----------------------------------------------------------

TEST(ReadingModel, FirstPageDetailsCoverContentsAndPictures) {
  Reader r;
  LinkedBook().Save(r.dir / "linked.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  // The reading order the export has: BODY, the pages it links to in order,
  // then the rest; the encrypted page is not in it.
  EXPECT_EQ(r->Book()->ReadingOrder(), (std::vector<int32_t>{1, 2, 3, 6}));
  EXPECT_EQ(r->CurrentEntry(), 1);
  EXPECT_EQ(S(r->windowTitle()), "Linked Book – Quarvel");
  const std::string details = S(r->DetailsLabel()->text());
  for (const char* field : {"Linked Book", "Jane Doe", "Pub House", "Tale"})
    EXPECT_NE(details.find(field), std::string::npos) << field;
  EXPECT_FALSE(r->CoverLabel()->isHidden());
  EXPECT_NE(r.PageText().find("Chapter One"), std::string::npos);

  // Pictures come from the book; nothing else is loaded, files least of all.
  const QVariant picture = r->PageView()->loadResource(QTextDocument::ImageResource, QUrl("rbimage:4"));
  EXPECT_EQ(picture.value<QImage>().size(), QSize(1, 1));
  EXPECT_FALSE(r->PageView()->loadResource(QTextDocument::ImageResource, QUrl("rbimage:2")).isValid());
  WriteFile(r.dir / "style.css", "p { color: red }");
  EXPECT_FALSE(
      r->PageView()->loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(Q(r.dir / "x.gif"))).isValid());

  // The contents: the BODY page's links to readable pages, in reading order,
  // a page's headings beneath the link to it.
  ASSERT_TRUE(WaitFor([&] { return r->ContentsReady(); }));
  EXPECT_EQ(ContentsLabels(r->ContentsTree()), (std::vector<std::string>{"Chapter One", "One", "The middle"}));
}

TEST(ReadingModel, ContentsFromHeadingsWhenNothingLinks) {
  Reader r;
  RbWriter w;
  w.Compressed("a.html", "<h1>Part</h1><h2>Alpha</h2><p>a</p>")
      .Compressed("b.html", "<h2>Beta</h2><h3>Deep</h3><p>b</p>")
      .Info("TITLE=Headings\n");
  w.Save(r.dir / "h.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "h.rb")));
  ASSERT_TRUE(WaitFor([&] { return r->ContentsReady(); }));
  EXPECT_EQ(ContentsLabels(r->ContentsTree()), (std::vector<std::string>{"Part", "Alpha", "Beta", "Deep"}));
  // Levels nest: Alpha under Part, Deep under Beta.
  QTreeWidgetItem* part = r->ContentsTree()->topLevelItem(0);
  ASSERT_EQ(part->childCount(), 2);
  EXPECT_EQ(S(part->child(1)->child(0)->text(0)), "Deep");
  // Choosing an entry goes there.
  r->ContentsTree()->setCurrentItem(part->child(1));
  emit r->ContentsTree()->itemActivated(part->child(1), 0);
  EXPECT_EQ(r->CurrentEntry(), 2);
}

// The window lists what the EPUB's contents list, in the same order, for
// books whose contents come from each of the model's rules, and names the
// authors the package names.
TEST(ReadingModel, ContentsAndAuthorsAreTheExports) {
  Reader r;
  RbWriter headings;
  headings.Compressed("a.html", "<h1>Part</h1><h2>Alpha</h2><p>a</p>").Compressed("b.html", "<h2>Beta</h2>");
  headings.Info("TITLE=Headings\nAUTHOR=Smith, John & Doe, Jane\n");
  headings.Save(r.dir / "headings.rb");
  for (const std::string& book :
       {std::string(QUARVEL_SOURCE_DIR) + "/samples/sample.rb", std::string(QUARVEL_SOURCE_DIR) + "/samples/plain.rb",
        std::string(r.dir / "headings.rb")}) {
    std::vector<std::string> exported;
    for (const epub::NavEntry& nav : epub::PlanPublication(book).Contents()) exported.push_back(nav.label);
    ASSERT_TRUE(r->OpenBook(Q(book))) << book;
    ASSERT_TRUE(WaitFor([&] { return r->ContentsReady(); })) << book;
    EXPECT_EQ(ContentsLabels(r->ContentsTree()), exported) << book;
  }
  EXPECT_NE(S(r->DetailsLabel()->text()).find("John Smith &amp; Jane Doe"), std::string::npos)
      << S(r->DetailsLabel()->text());
}

// A page the EPUB cuts into parts is one page in the window: each contents
// entry, wherever the EPUB's leads, leads into that page and to its place.
TEST(ReadingModel, ContentsOfAPageTheExportCutsLeadIntoIt) {
  Reader r;
  std::string chapters;
  for (int c = 1; c <= 12; ++c)
    chapters += "<h2>Chapter " + std::to_string(c) + "</h2>" + Filler(std::string(800, 'w'), 40);
  RbWriter w;
  w.Compressed("long.html", "<html><body>" + chapters + "</body></html>").Info("TITLE=Long\n");
  w.Save(r.dir / "long.rb");
  const epub::Publication publication = epub::PlanPublication(r.dir / "long.rb");
  ASSERT_GT(publication.PageFiles(0).size(), 2u);
  std::vector<std::string> exported;
  for (const epub::NavEntry& nav : publication.Contents()) exported.push_back(nav.label);
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "long.rb")));
  ASSERT_TRUE(WaitFor([&] { return r->ContentsReady(); }));
  EXPECT_EQ(ContentsLabels(r->ContentsTree()), exported);
  const std::vector<app::ContentsEntry> entries = r->Book()->Contents();
  ASSERT_EQ(entries.size(), 12u);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].entry, 1);
    EXPECT_EQ(entries[i].anchor, "h-" + std::to_string(i + 1));
  }
  r->show();
  r->resize(700, 400);
  QApplication::processEvents();
  QTreeWidgetItem* last = r->ContentsTree()->topLevelItem(11);
  r->ContentsTree()->setCurrentItem(last);
  emit r->ContentsTree()->itemActivated(last, 0);
  EXPECT_EQ(r->CurrentEntry(), 1);
  EXPECT_GT(r->PageView()->verticalScrollBar()->value(), 0);
}

// A link names a page as the export resolves it: by the entry's name
// decoded as the pages are, so "café.html" in a windows-1252 page leads to
// the entry of those bytes.
TEST(ReadingModel, LinksResolveAsTheExportResolvesThem) {
  Reader r;
  RbWriter w;
  w.Compressed("a.html", "<p><a href=\"caf\xE9.html\">On</a></p>").Compressed("caf\xE9.html", "<h1>Cafe</h1>");
  w.Save(r.dir / "names.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "names.rb")));
  const std::string body = r->Book()->Page(1)->Body();
  EXPECT_NE(body.find("href=\"rbpage:2\""), std::string::npos) << body;
}

// A page break of the book stays a visible rule between the texts.
TEST(ReadingModel, NewPageRuleShowsAsABreak) {
  Reader r;
  RbWriter w;
  w.Compressed("a.html", "<p>before</p><hr new-page><p>after</p>").Info("TITLE=Break\n");
  w.Save(r.dir / "break.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "break.rb")));
  std::vector<std::string> blocks;
  for (QTextBlock b = r->PageView()->document()->begin(); b.isValid(); b = b.next())
    blocks.push_back(b.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth) ? "<rule>"
                                                                                                 : S(b.text()));
  blocks.erase(std::remove(blocks.begin(), blocks.end(), ""), blocks.end());
  EXPECT_EQ(blocks, (std::vector<std::string>{"before", "<rule>", "after"}));
}

// --- Navigation ---------------------------------------------------------------------------

TEST(ReadingNavigation, LinksKeysHistoryAndExternalAddresses) {
  Reader r;
  std::vector<QUrl> opened;
  const ReadingWindow::LinkOpener previous =
      ReadingWindow::SetLinkOpener([&](const QUrl& url) { opened.push_back(url); });
  LinkedBook().Save(r.dir / "linked.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  r->show();
  r->resize(700, 400);
  QApplication::processEvents();

  // A link to an anchor of another page shows that page scrolled to it.
  r->FollowLink(QUrl("rbpage:3#middle"));
  EXPECT_EQ(r->CurrentEntry(), 3);
  EXPECT_GT(r->PageView()->verticalScrollBar()->value(), 0);
  // Back and forward, by the standard keys.
  QTest::keySequence(r.window.get(), QKeySequence::Back);
  EXPECT_EQ(r->CurrentEntry(), 1);
  QTest::keySequence(r.window.get(), QKeySequence::Forward);
  EXPECT_EQ(r->CurrentEntry(), 3);

  // Ctrl+PgUp / Ctrl+PgDn turn pages of the reading order.
  QTest::keyClick(r->PageView(), Qt::Key_PageUp, Qt::ControlModifier);
  EXPECT_EQ(r->CurrentEntry(), 2);
  QTest::keyClick(r->PageView(), Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(r->CurrentEntry(), 3);

  // PgDn scrolls, and at the end of a page goes on into the next one;
  // PgUp at the top goes back into the previous one, at its end.
  r->GoTo(2);
  int presses = 0;
  while (r->CurrentEntry() == 2 && presses < 200) {
    QTest::keyClick(r->PageView(), Qt::Key_PageDown);
    ++presses;
  }
  EXPECT_GT(presses, 2);
  EXPECT_EQ(r->CurrentEntry(), 3);
  EXPECT_EQ(r->PageView()->verticalScrollBar()->value(), 0);
  QTest::keyClick(r->PageView(), Qt::Key_PageUp);
  EXPECT_EQ(r->CurrentEntry(), 2);
  EXPECT_EQ(r->PageView()->verticalScrollBar()->value(), r->PageView()->verticalScrollBar()->maximum());
  QTest::keyClick(r->PageView(), Qt::Key_Space);  // at the end: on into the next page
  EXPECT_EQ(r->CurrentEntry(), 3);

  // The last page stays where it is.
  r->GoTo(6);
  QTest::keyClick(r->PageView(), Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(r->CurrentEntry(), 6);

  // External links open only when followed; rendering opened nothing.
  r->GoTo(1);
  EXPECT_TRUE(opened.empty());
  r->FollowLink(QUrl("http://example.org/x"));
  r->FollowLink(QUrl("file:///etc/passwd"));
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl("http://example.org/x")});
  ReadingWindow::SetLinkOpener(previous);
}

TEST(ReadingNavigation, LinksInThePageLeadIntoTheBook) {
  Reader r;
  LinkedBook().Save(r.dir / "linked.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  // The page's own links, as the export resolved them.
  std::vector<std::string> hrefs;
  for (QTextBlock b = r->PageView()->document()->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (const QString href = it.fragment().charFormat().anchorHref(); !href.isEmpty()) hrefs.push_back(S(href));
  EXPECT_EQ(hrefs, (std::vector<std::string>{"rbpage:2", "rbpage:3#middle", "rbpage:5", "http://example.org/x"}));
}

// A book dropped on an empty window opens there; on a window with a book, in
// a window of its own beside it.
TEST(ReadingNavigation, DroppedBooksOpenHereOrInAWindowOfTheirOwn) {
  Reader r;
  LinkedBook().Save(r.dir / "linked.rb");
  RbWriter other;
  other.Compressed("a.html", "<p>other</p>").Info("TITLE=Other\n");
  other.Save(r.dir / "other.rb");
  const auto drop = [&](const std::string& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(Q(path))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(r.window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(r.window.get(), &event);
  };
  drop(r.dir / "linked.rb");
  EXPECT_EQ(S(r->BookPath()), r.dir / "linked.rb");
  drop(r.dir / "other.rb");
  EXPECT_EQ(S(r->BookPath()), r.dir / "linked.rb");
  ReadingWindow* second = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* w = dynamic_cast<ReadingWindow*>(top); w && w != r.window.get() && w->isVisible()) second = w;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(S(second->windowTitle()), "Other – Quarvel");
  second->close();
  QApplication::processEvents();
}

// --- Find -------------------------------------------------------------------------------------

// Finds as the reader does, and lets the search in the background get
// there; false when Find had nothing to find.
bool FindNow(ReadingWindow& w, const QString& text, bool backward = false) {
  if (!w.Find(text, backward)) return false;
  EXPECT_TRUE(WaitFor([&] { return w.Session().Searching().done; }));
  QApplication::processEvents();
  return true;
}

std::string Selected(ReadingWindow& w) { return S(w.PageView()->textCursor().selectedText()); }

TEST(ReadingFind, AcrossPagesInReadingOrderBothWaysAndWrapping) {
  Reader r;
  LinkedBook().Save(r.dir / "linked.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  // "needle" is on page 3 (ch2.html) and page 6 (notes.html), not on 1.
  ASSERT_TRUE(FindNow(*r, "NEEDLE"));
  EXPECT_EQ(r->CurrentEntry(), 3);
  EXPECT_EQ(Selected(*r), "needle");
  ASSERT_TRUE(FindNow(*r, "needle"));
  EXPECT_EQ(r->CurrentEntry(), 6);
  ASSERT_TRUE(FindNow(*r, "needle"));  // wraps round to the first
  EXPECT_EQ(r->CurrentEntry(), 3);
  ASSERT_TRUE(FindNow(*r, "needle", true));  // backward, wrapping
  EXPECT_EQ(r->CurrentEntry(), 6);
  ASSERT_TRUE(FindNow(*r, "nowhere at all"));
  EXPECT_EQ(r->CurrentEntry(), 6);
  EXPECT_EQ(S(r->FindStatus()->text()), "Not in the book");
  EXPECT_FALSE(r->Find("   "));

  // The keys: Ctrl+F opens the bar, Enter finds the next match, Shift+F3 the previous.
  r->show();
  r->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(r.window.get()));
  r->GoTo(1);
  QTest::keySequence(r.window.get(), QKeySequence::Find);
  ASSERT_TRUE(r->FindField()->isVisible());
  r->FindField()->clear();
  QTest::keyClicks(r->FindField(), "paragraph 5");
  QTest::keyClick(r->FindField(), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return r->CurrentEntry() == 2 && !Selected(*r).empty(); }));
  QTest::keySequence(r.window.get(), QKeySequence::FindNext);
  EXPECT_EQ(r->CurrentEntry(), 2);  // "paragraph 50" on the same page
  EXPECT_EQ(Selected(*r), "paragraph 5");
  EXPECT_NE(r->PageView()->textCursor().selectionStart(), 0);
  const int fifty = r->PageView()->textCursor().selectionStart();
  QTest::keySequence(r.window.get(), QKeySequence::FindPrevious);
  EXPECT_LT(r->PageView()->textCursor().selectionStart(), fifty);
}

// Case and accents are ignored unless asked for; whole words on request.
TEST(ReadingFind, CaseAccentsAndWholeWords) {
  Reader r;
  RbWriter w;
  w.Compressed("a.html", "<p>A Na\xEFve start.</p><p>restart the art</p>")
      .Compressed("b.html", "<p>naive ART</p>")
      .Info("TITLE=Accents\n");
  w.Save(r.dir / "accents.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "accents.rb")));
  struct Case {
    const char* query;
    bool wholeWords, exactCase, exactAccents;
    size_t hits;
  };
  const Case cases[] = {
      {"naive", false, false, false, 2}, {"NA\xC3\x8FVE", false, false, false, 2},
      {"naive", false, false, true, 1},  {"Naive", false, true, false, 1},
      {"art", false, false, false, 4},   {"art", true, false, false, 2},
      {"ART", true, true, false, 1},     {"start.  restart", false, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    r->findChild<QCheckBox*>("WholeWords")->setChecked(c.wholeWords);
    r->findChild<QCheckBox*>("ExactCase")->setChecked(c.exactCase);
    r->findChild<QCheckBox*>("ExactAccents")->setChecked(c.exactAccents);
    ASSERT_TRUE(FindNow(*r, QString::fromUtf8(c.query)));
    EXPECT_EQ(r->Session().Hits().size(), c.hits);
    EXPECT_FALSE(Selected(*r).empty());
  }
}

// Every match is listed with the words around it under its page, in
// reading order; Enter on one goes there and gives the page the keys.
TEST(ReadingFind, ListsEveryHitAndEnterGoesThere) {
  Reader r;
  LinkedBook().Save(r.dir / "linked.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  r->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(r.window.get()));
  r->GoTo(6);  // the search begins here, and the list is still in reading order
  ASSERT_TRUE(FindNow(*r, "needle"));
  QTreeWidget* found = r->FoundTree();
  ASSERT_EQ(found->topLevelItemCount(), 2);
  EXPECT_EQ(S(found->topLevelItem(0)->text(0)), "Two (1)");
  const std::string hit = S(found->topLevelItem(0)->child(0)->text(0));
  EXPECT_EQ(hit.substr(hit.size() - 35), "after paragraph 59 needle in two\xE2\x80\xA6") << hit;
  EXPECT_EQ(S(found->topLevelItem(1)->child(0)->text(0)), "…notes with a needle…");
  EXPECT_EQ(S(r->FindStatus()->text()), "2 found");

  found->setFocus();
  found->setCurrentItem(found->topLevelItem(0)->child(0));
  QTest::keyClick(found, Qt::Key_Return);
  EXPECT_EQ(r->CurrentEntry(), 3);
  EXPECT_EQ(Selected(*r), "needle");
  EXPECT_TRUE(r->PageView()->hasFocus());
}

// The first match, on a page not shown yet, is in view once the page is
// laid out with its pictures (the view went to the page's end, as the top
// of the page was asked for in its margin).
TEST(ReadingFind, TheFirstMatchOnAnotherPageIsInView) {
  Reader r;
  ASSERT_TRUE(r->OpenBook(QStringLiteral(QUARVEL_SOURCE_DIR "/samples/sample.rb")));
  r->resize(1000, 720);
  r->show();
  r->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(r.window.get()));
  QTest::keySequence(r.window.get(), QKeySequence::Find);
  QTest::keyClicks(r->FindField(), "mouse");
  QTest::keyClick(r->FindField(), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([&] { return r->CurrentEntry() != 1 && r->PageView()->textCursor().hasSelection(); }));
  QTest::qWait(200);  // the pictures laid out
  EXPECT_EQ(Selected(*r), "Mouse");
  const QRect at = r->PageView()->cursorRect();
  EXPECT_GE(at.top(), 0);
  EXPECT_LE(at.bottom(), r->PageView()->viewport()->height());
  EXPECT_LT(r->Percent(), 100);
}

// A book whose table of contents names one long page hundreds of times:
// the search reads that text once, lists its matches once, and the window
// answers while it runs; it can be stopped.
TEST(ReadingFind, ReadsAPageManyEntriesShareOnceAndStops) {
  Reader r;
  testsupport::AliasedPageBook(256 << 10, 200).Save(r.dir / "pages.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "pages.rb")));
  ASSERT_EQ(r->Book()->ReadingOrder().size(), 201u);
  ASSERT_TRUE(FindNow(*r, "needle"));
  const FindState state = r->Session().Searching();
  EXPECT_EQ(state.chaptersDone, 201u);
  EXPECT_EQ(state.hits, r->Session().Hits().size());
  EXPECT_EQ(state.hits, 66u);  // the 66 paragraphs of one page, not 200 times that
  for (const app::FindHit& h : r->Session().Hits()) EXPECT_EQ(h.chapter, 1u);
  EXPECT_EQ(r->FoundTree()->topLevelItemCount(), 1);
  EXPECT_EQ(r->CurrentEntry(), 2);

  // Stopped at once: what was found stays, nothing more arrives.
  r->Session().Find({"aaaa"}, 0);
  r->Session().CancelFind();
  const size_t hits = r->Session().Hits().size();
  QTest::qWait(50);
  EXPECT_EQ(r->Session().Hits().size(), hits);
  EXPECT_TRUE(r->Session().Searching().done);
}

// --- Encoding ---------------------------------------------------------------------------------

TEST(ReadingEncoding, MenuReRendersRemembersAndSavesTheEpubSo) {
  Reader r;
  RbWriter w;
  w.Compressed("page.html", "<html><body><p>caf\xE9</p></body></html>").Info("TITLE=Caf\xE9\n");
  w.Save(r.dir / "enc.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "enc.rb")));
  EXPECT_NE(r.PageText().find("caf\xC3\xA9"), std::string::npos);  // é, windows-1252
  EXPECT_EQ(S(r->windowTitle()), "Caf\xC3\xA9 – Quarvel");

  QAction* cyrillic = r->findChild<QAction*>("encoding:windows-1251");
  ASSERT_NE(cyrillic, nullptr);
  cyrillic->trigger();
  EXPECT_EQ(r->Encoding(), "WINDOWS-1251");
  EXPECT_NE(r.PageText().find("caf\xD0\xB9"), std::string::npos);  // й
  EXPECT_EQ(S(r->windowTitle()), "Caf\xD0\xB9 – Quarvel");
  EXPECT_TRUE(cyrillic->isChecked());

  r->SaveAsEpub(Q(r.dir / "enc.epub"));
  ASSERT_TRUE(WaitFor([&] { return !r->Session().Writing(); }));
  const EpubFile epub(r.dir / "enc.epub");
  EXPECT_NE(epub.Body("EPUB/text/page.xhtml").find("caf\xD0\xB9"), std::string::npos);

  // Opened again, the book is read as it was left.
  r.Reopen();
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "enc.rb")));
  EXPECT_EQ(r->Encoding(), "WINDOWS-1251");
  EXPECT_NE(r.PageText().find("caf\xD0\xB9"), std::string::npos);
  EXPECT_TRUE(r->findChild<QAction*>("encoding:windows-1251")->isChecked());
  // Automatic again: the page's own declaration, else windows-1252.
  r->findChild<QAction*>("encoding:")->trigger();
  EXPECT_EQ(r->Encoding(), "");
  EXPECT_NE(r.PageText().find("caf\xC3\xA9"), std::string::npos);
}

// --- Memory --------------------------------------------------------------------------------------

TEST(ReadingMemory, PlaceZoomAndRecentBooksPerBook) {
  Reader r;
  LinkedBook().Save(r.dir / "linked.rb");
  RbWriter other;
  other.Compressed("a.html", "<p>other</p>").Info("TITLE=Other\nISBN=978-0-306-40615-7\n");
  other.Save(r.dir / "other.rb");

  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  r->show();
  r->resize(700, 400);
  QApplication::processEvents();
  r->FollowLink(QUrl("rbpage:3#middle"));
  r->SetZoom(2);
  const app::ReadingPlace left = r->Place();
  EXPECT_GT(left.position, 0);
  ASSERT_TRUE(WaitFor([&] { return !r->Identifier().empty(); }));
  EXPECT_EQ(r->Identifier().rfind("urn:uuid:", 0), 0u);

  r.Reopen();
  r->show();
  r->resize(700, 400);
  QApplication::processEvents();
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  EXPECT_EQ(r->CurrentEntry(), 3);
  EXPECT_EQ(r->ZoomSteps(), 2);
  EXPECT_EQ(r->Place().position, left.position);

  // A copy of the book under another name is the same book.
  fs::copy_file(r.dir / "linked.rb", r.dir / "copy.rb");
  r.Reopen();
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "copy.rb")));
  ASSERT_TRUE(WaitFor([&] { return r->CurrentEntry() == 3; }));

  // Another book starts at its beginning; an ISBN names it at once.
  r.Reopen();
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "other.rb")));
  EXPECT_EQ(r->Identifier(), "urn:isbn:9780306406157");
  EXPECT_EQ(r->CurrentEntry(), 1);
  EXPECT_EQ(r->ZoomSteps(), 0);

  const QStringList recent = QSettings(ReadingWindow::kSettingsOrganization, ReadingWindow::kSettingsApplication)
                                 .value("recent")
                                 .toStringList();
  EXPECT_EQ(recent, (QStringList{Q(r.dir / "other.rb"), Q(r.dir / "copy.rb"), Q(r.dir / "linked.rb")}));
}

// --- Bad books -------------------------------------------------------------------------------------

TEST(ReadingBadBooks, DamagedPageShowsWhatCouldBeReadAndTheRestStaysReadable) {
  Reader r;
  std::string first = "<html><body><p>readable start</p>";
  first += std::string(4096 - first.size(), ' ');
  RbWriter w;
  w.Raw("bad.html", CompressedEntryBytes(2, 8192, {ZlibCompress(first), "not zlib at all"}), 8)
      .Compressed("good.html", "<p>good page</p>")
      .Info("TITLE=Damaged\n");
  w.Save(r.dir / "damaged.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "damaged.rb")));
  EXPECT_EQ(r->CurrentEntry(), 1);
  EXPECT_EQ(r->CurrentPage()->state, book::ChapterState::Damaged);
  EXPECT_NE(r.PageText().find("readable start"), std::string::npos);
  EXPECT_FALSE(r->MessageArea()->isHidden());
  EXPECT_NE(S(r->MessageArea()->text()).find("could not be read (the book is damaged: entry 1 \"bad.html\""),
            std::string::npos)
      << S(r->MessageArea()->text());
  r->NextPage();
  EXPECT_EQ(r->CurrentEntry(), 2);
  EXPECT_NE(r.PageText().find("good page"), std::string::npos);
  EXPECT_TRUE(r->MessageArea()->isHidden());
  // Find reads the damaged page as far as it goes, and goes on.
  EXPECT_TRUE(FindNow(*r, "readable"));
  EXPECT_EQ(r->CurrentEntry(), 1);
}

// A page damaged in one block loses its own entries of the contents, and
// only those: the others are the book's as ever, never file names.
TEST(ReadingBadBooks, ADamagedPageLosesOnlyItsOwnContents) {
  Reader r;
  std::string second = "<html><body><h1>Two</h1><p>readable start</p>";
  second += std::string(4096 - second.size(), ' ');
  RbWriter w;
  w.Compressed("one.html", "<h1>One</h1><p>first</p>")
      .Raw("two.html", CompressedEntryBytes(2, 8192, {ZlibCompress(second), "not zlib at all"}), 8)
      .Raw("three.html", CompressedEntryBytes(1, 4096, {"not zlib either"}), 8)
      .Compressed("four.html", "<h1>Four</h1><p>last</p>")
      .Info("TITLE=Damaged\n");
  w.Save(r.dir / "damaged.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "damaged.rb")));
  ASSERT_TRUE(WaitFor([&] { return r->ContentsReady(); }));
  EXPECT_EQ(ContentsLabels(r->ContentsTree()), (std::vector<std::string>{"One", "Two", "Four"}));
}

// What the page says matches what it shows: a page of nothing but a
// picture that cannot be shown says so; a damaged page with nothing left
// says that nothing could be read, not that what could be read is shown.
TEST(ReadingBadBooks, NoticesSayWhatThePageLacks) {
  Reader r;
  RbWriter w;
  w.Compressed("cover.html", "<html><body><img src=\"cover.png\"></body></html>")
      .Stored("cover.png", testsupport::SizedPng(300, 450).substr(0, 200))
      .Raw("lost.html", CompressedEntryBytes(1, 4096, {"not zlib at all"}), 8)
      .Compressed("text.html", "<p>words</p>")
      .Info("TITLE=Notices\nBODY=cover.html\n");
  w.Save(r.dir / "notices.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "notices.rb")));
  ASSERT_EQ(r->CurrentEntry(), 1);
  EXPECT_EQ(S(r->MessageArea()->text()),
            "A picture of this page cannot be shown: it is damaged, missing or too large.");
  r->GoTo(3);
  EXPECT_EQ(r->CurrentPage()->state, book::ChapterState::Damaged);
  EXPECT_EQ(S(r->MessageArea()->text()).rfind("This page could not be read (the book is damaged: entry 3", 0), 0u)
      << S(r->MessageArea()->text());
  r->GoTo(4);
  EXPECT_TRUE(r->MessageArea()->isHidden());

  // A sound page longer than a page may be: its beginning, and a limit
  // named as one, not as damage.
  RbWriter longer;
  std::string text = "<html><body>";
  while (text.size() < (9u << 20)) text += "<p>" + std::string(1000, 'w') + "</p>";
  longer.Compressed("long.html", text + "</body></html>").Info("TITLE=Long\n");
  longer.Save(r.dir / "long.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "long.rb")));
  EXPECT_EQ(r->CurrentPage()->state, book::ChapterState::TooLarge);
  EXPECT_EQ(S(r->MessageArea()->text()),
            "The page is larger than the 8 MiB a page may have; only its beginning is shown.");
}

TEST(ReadingBadBooks, EncryptedPageShowsANotice) {
  Reader r;
  LinkedBook().Save(r.dir / "linked.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  r->FollowLink(QUrl("rbpage:5"));
  EXPECT_EQ(r->CurrentEntry(), 5);
  EXPECT_EQ(r->CurrentPage()->state, book::ChapterState::Encrypted);
  EXPECT_NE(S(r->MessageArea()->text()).find("encrypted"), std::string::npos);
  EXPECT_EQ(r.PageText().find("secret"), std::string::npos);
  // A page outside the reading order has no number in it.
  EXPECT_EQ(S(r->PositionLabel()->text()).find("page"), std::string::npos) << S(r->PositionLabel()->text());
  EXPECT_EQ(r->Percent(), 0);
  r->Back();
  EXPECT_EQ(r->CurrentEntry(), 1);
}

TEST(ReadingBadBooks, FilesThatAreNoReadableBookAreSaidSoInPlainWords) {
  Reader r;
  WriteFile(r.dir / "notes.rb", "plain text, not a book");
  RbWriter locked;
  locked.Stored("only.html", "x", 1).Info("TITLE=Locked\n");
  locked.Save(r.dir / "locked.rb");
  const std::pair<std::string, std::string> cases[] = {
      {"notes.rb", "not an RB book: the header is not recognised"},
      {"missing.rb", "cannot open: No such file or directory"},
      {"locked.rb", "every page of the book is encrypted; there is nothing to read"},
  };
  for (const auto& [name, why] : cases) {
    SCOPED_TRACE(name);
    r.boxes.boxes.clear();
    const std::string path = r.dir / name;
    EXPECT_FALSE(r->OpenBook(Q(path)));
    EXPECT_EQ(r.boxes.Texts(), std::vector<std::string>{path + ": " + why});
    EXPECT_EQ(S(r->MessageArea()->text()), path + ": " + why);
    EXPECT_FALSE(r->HasBook());
    EXPECT_EQ(S(*app::ReadingProblem(Q(path))), path + ": " + why);
  }
  // A book open already stays open when another cannot be read.
  LinkedBook().Save(r.dir / "linked.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  r.boxes.boxes.clear();
  EXPECT_FALSE(r->OpenBook(Q(r.dir / "notes.rb")));
  EXPECT_EQ(r.boxes.boxes.size(), 1u);
  EXPECT_TRUE(r->HasBook());
  EXPECT_EQ(S(r->BookPath()), r.dir / "linked.rb");
}

// --- The page set for reading ------------------------------------------------------------------

// A book of long paragraphs, so that lines wrap.
RbWriter ProseBook(int paragraphs = 120) {
  std::string text = "<html><body><h1>Prose</h1>";
  for (int i = 0; i < paragraphs; ++i)
    text += "<p>Paragraph " + std::to_string(i) +
            " tells of a famished fox that saw some clusters of ripe black grapes hanging from a trellised vine, "
            "and tried all her tricks to get at them, but wearied herself in vain.</p>";
  text += "</body></html>";
  RbWriter w;
  w.Compressed("prose.html", text).Compressed("next.html", "<h1>Next</h1><p>the next page</p>").Info("TITLE=Prose\n");
  return w;
}

// The lines of the first block that begins with `start`: their characters,
// their left and right ends in the viewport.
struct Lines {
  std::vector<int> characters;
  double left = 0, right = 0;
};
Lines LinesOf(app::PageView* view, const QString& start) {
  Lines lines;
  for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
    if (!b.text().startsWith(start)) continue;
    for (int i = 0; i < b.layout()->lineCount(); ++i) {
      const QTextLine line = b.layout()->lineAt(i);
      lines.characters.push_back(line.textLength());
      if (i > 0) continue;
      QTextCursor c(view->document());
      c.setPosition(b.position());
      lines.left = view->cursorRect(c).left();
      c.setPosition(b.position() + line.textLength() - 1);
      lines.right = view->viewport()->width() - view->cursorRect(c).right();
    }
    break;
  }
  return lines;
}

TEST(ReadingLayout, ABookFaceSpacedLinesAndAMeasureCentredInAWideWindow) {
  Reader r;
  ProseBook().Save(r.dir / "prose.rb");
  r->show();
  r->resize(1590, 960);
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "prose.rb")));
  QApplication::processEvents();
  EXPECT_EQ(S(QFontInfo(r->PageView()->document()->defaultFont()).family()), S(app::DefaultBookFace()));
  EXPECT_EQ(S(app::DefaultBookFace()), "DejaVu Serif");  // what fontconfig calls serif here
  QTextBlock first = r->PageView()->document()->findBlock(r->PageView()->Text().indexOf("Paragraph 0"));
  EXPECT_EQ(first.blockFormat().lineHeightType(), QTextBlockFormat::ProportionalHeight);
  EXPECT_EQ(first.blockFormat().lineHeight(), 140);
  // About 70 characters a line, the text in the middle of the page.
  const Lines wide = LinesOf(r->PageView(), "Paragraph 3 ");
  ASSERT_GE(wide.characters.size(), 2u);
  for (size_t i = 0; i + 1 < wide.characters.size(); ++i) {
    EXPECT_GE(wide.characters[i], 60);
    EXPECT_LE(wide.characters[i], 78);
  }
  EXPECT_NEAR(wide.left, wide.right, 0.05 * r->PageView()->viewport()->width());
  EXPECT_GT(wide.left, 300);
  // A window narrower than the measure: the text fills it, less margins.
  r->resize(700, 600);
  QApplication::processEvents();
  const Lines narrow = LinesOf(r->PageView(), "Paragraph 3 ");
  ASSERT_FALSE(narrow.characters.empty());
  EXPECT_LT(narrow.characters.front(), wide.characters.front());
  EXPECT_GE(narrow.left, 20);
  EXPECT_LE(narrow.left, 60);
}

// Relative luminance and contrast as the accessibility guidelines define them.
double Luminance(const QColor& c) {
  const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// The text colour and face of the first fragment that reads `text`.
std::pair<QColor, QString> LookOf(app::PageView* view, const QString& text) {
  for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().text().contains(text)) {
        const QTextCharFormat f = it.fragment().charFormat();
        const QColor color = f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color()
                                                                         : view->palette().color(QPalette::Text);
        return {color, f.fontFamilies().toStringList().value(0, view->document()->defaultFont().family())};
      }
  return {};
}

// Light, sepia and dark pages, and the book's own colours made readable on
// each (maroon on a dark page is lightened), or the theme's when the reader
// wants none; the book's faces likewise.
TEST(ReadingLayout, ThemesKeepTheBooksColoursReadable) {
  Reader r;
  RbWriter w;
  w.Compressed("a.html",
               "<p>plain <font color=\"#800000\">maroon words</font> and <font face=\"Comic Sans MS\">odd "
               "face</font> and <a href=\"b.html\">a link</a></p>")
      .Compressed("b.html", "<p>b</p>")
      .Info("TITLE=Colours\n");
  w.Save(r.dir / "colours.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "colours.rb")));
  for (app::PageTheme theme : {app::PageTheme::Light, app::PageTheme::Sepia, app::PageTheme::Dark}) {
    SCOPED_TRACE(app::ThemeName(theme));
    app::ReadingSettings s = r->Settings();
    s.theme = theme;
    r->SetSettings(s);
    const QColor page = r->PageView()->palette().color(QPalette::Base);
    const QColor text = r->PageView()->palette().color(QPalette::Text);
    EXPECT_GE(Contrast(text, page), 7.0);
    const auto [maroon, face] = LookOf(r->PageView(), "maroon");
    EXPECT_GE(Contrast(maroon, page), 4.5) << S(maroon.name());
    // The book's own hue, not the theme's text colour, lightened where the
    // page is dark.
    EXPECT_NE(maroon, text) << S(maroon.name());
    EXPECT_GT(maroon.red(), maroon.blue() + 40) << S(maroon.name());
    EXPECT_EQ(S(LookOf(r->PageView(), "odd face").second), "Comic Sans MS");
    // A link takes the theme's colour, not the desktop's blue.
    EXPECT_GE(Contrast(LookOf(r->PageView(), "a link").first, page), 4.5)
        << S(LookOf(r->PageView(), "a link").first.name());
  }
  EXPECT_LT(r->PageView()->palette().color(QPalette::Base).lightness(), 60);  // dark
  app::ReadingSettings s = r->Settings();
  s.bookColors = false;
  s.bookFonts = false;
  r->SetSettings(s);
  EXPECT_EQ(LookOf(r->PageView(), "maroon").first, r->PageView()->palette().color(QPalette::Text));
  EXPECT_EQ(S(LookOf(r->PageView(), "odd face").second), S(app::DefaultBookFace()));
}

// The dialog changes the page at once, and the settings stay for the next
// window; Cancel puts back what was there.
TEST(ReadingLayout, SettingsDialogAppliesAndRemembers) {
  Reader r;
  ProseBook(5).Save(r.dir / "prose.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "prose.rb")));
  {
    app::ReadingSettingsDialog dialog(r.window.get(), r->Settings(),
                                      [&](const app::ReadingSettings& s) { r->SetSettings(s); });
    dialog.findChild<QDoubleSpinBox*>("size")->setValue(16);
    dialog.findChild<QDoubleSpinBox*>("lineSpacing")->setValue(1.8);
    dialog.findChild<QComboBox*>("theme")->setCurrentIndex(2);  // sepia
    EXPECT_EQ(r->PageView()->document()->defaultFont().pointSizeF(), 16);
    dialog.accept();
  }
  EXPECT_EQ(r->Settings().lineSpacing, 1.8);
  EXPECT_EQ(app::ReadingSettings::Load(), r->Settings());
  EXPECT_EQ(r->Settings().theme, app::PageTheme::Sepia);
  r.Reopen();
  EXPECT_EQ(r->Settings().size, 16);
  {
    app::ReadingSettingsDialog dialog(r.window.get(), r->Settings(),
                                      [&](const app::ReadingSettings& s) { r->SetSettings(s); });
    dialog.findChild<QSpinBox*>("measure")->setValue(40);
    EXPECT_EQ(r->Settings().measure, 40);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  }
  EXPECT_EQ(r->Settings().measure, 70);
  EXPECT_EQ(app::ReadingSettings::Load().measure, 70);
}

// --- The place ----------------------------------------------------------------------------------------

// The first character in view stays the first in view: its line is the top
// line of the view.
void ExpectAtTop(ReadingWindow& w, int position) {
  QTextCursor c(w.PageView()->document());
  c.setPosition(position);
  const QRect at = w.PageView()->cursorRect(c);
  EXPECT_GE(at.top(), -at.height()) << position;
  EXPECT_LE(at.top(), at.height()) << position;
}

TEST(ReadingPlace, TheTextInViewStaysAcrossResizeZoomAndSettings) {
  Reader r;
  ProseBook().Save(r.dir / "prose.rb");
  r->show();
  r->resize(1000, 720);
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "prose.rb")));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(r.window.get()));
  for (int i = 0; i < 12; ++i) QTest::keyClick(r->PageView(), Qt::Key_PageDown);
  const int place = r->Place().position;
  ASSERT_GT(place, 1000);
  const auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    QApplication::processEvents();
    EXPECT_EQ(r->Place().position, place);
    ExpectAtTop(*r, place);
  };
  r->resize(600, 720);
  check("narrower");
  r->resize(1590, 960);
  check("wider");
  r->SetZoom(3);
  check("zoomed");
  app::ReadingSettings s = r->Settings();
  s.lineSpacing = 2.0;
  s.margin = 100;
  r->SetSettings(s);
  check("spaced");

  r->resize(600, 720);
  QApplication::processEvents();
  r.Reopen();
  r->show();
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "prose.rb")));
  QApplication::processEvents();
  EXPECT_EQ(r->Place().position, place);
  ExpectAtTop(*r, place);
}

// A long page comes into the view part by part while the reader reads:
// where the reader scrolls to stays, whatever the parts still to come do to
// the layout.
TEST(ReadingPlace, TheReadersScrollStaysWhileTheRestOfAPageComesIn) {
  Reader r;
  ProseBook(2000).Save(r.dir / "long.rb");
  r->show();
  r->resize(800, 600);
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "long.rb")));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(r.window.get()));
  ASSERT_FALSE(r->PageComplete());
  QPoint center = r->PageView()->viewport()->rect().center();
  for (int i = 0; i < 5; ++i) {
    QWheelEvent wheel(center, r->PageView()->viewport()->mapToGlobal(center), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(r->PageView()->viewport(), &wheel);
  }
  QTest::keyClick(r->PageView(), Qt::Key_Down);
  const int place = r->Place().position;
  const int value = r->PageView()->verticalScrollBar()->value();
  EXPECT_GT(place, 0);
  ASSERT_TRUE(WaitFor([&] { return r->PageComplete(); }));
  QApplication::processEvents();
  EXPECT_EQ(r->Place().position, place);
  EXPECT_EQ(r->PageView()->verticalScrollBar()->value(), value);
}

// --- Where the reader is ------------------------------------------------------------------------

TEST(ReadingPosition, TheShareAndSectionFollowThePageAndStayWhileALinkIsHovered) {
  Reader r;
  LinkedBook().Save(r.dir / "linked.rb");
  r->show();
  r->resize(700, 400);
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  ASSERT_TRUE(WaitFor([&] { return r->ContentsReady(); }));
  QApplication::processEvents();
  EXPECT_EQ(S(r->PositionLabel()->text()), "0% \xC2\xB7 Start \xC2\xB7 page 1 of 4");

  emit r->PageView()->highlighted(QUrl("http://example.org/x"));
  EXPECT_EQ(S(r->statusBar()->currentMessage()), "http://example.org/x");
  EXPECT_EQ(S(r->PositionLabel()->text()), "0% \xC2\xB7 Start \xC2\xB7 page 1 of 4");

  const auto section = [&] { return S(r->ContentsTree()->currentItem()->text(0)); };
  r->NextPage();
  EXPECT_EQ(section(), "One");
  const double start = r->Percent();
  EXPECT_GT(start, 0);
  r->ScrollDown();
  EXPECT_GT(r->Percent(), start);
  r->NextPage();
  EXPECT_EQ(section(), "One");  // page 3 begins before its only entry
  r->FollowLink(QUrl("rbpage:3#middle"));
  EXPECT_EQ(section(), "The middle");
  EXPECT_NE(S(r->PositionLabel()->text()).find("The middle \xC2\xB7 page 3 of 4"), std::string::npos);
  r->GoTo(1);
  ASSERT_TRUE(FindNow(*r, "needle in two"));
  EXPECT_EQ(section(), "The middle");
}

TEST(ReadingPosition, GoToAShareOfTheBook) {
  Reader r;
  LinkedBook().Save(r.dir / "linked.rb");
  r->show();
  r->resize(700, 400);
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  r->GoToPercent(100);
  EXPECT_EQ(r->CurrentEntry(), 6);
  r->GoToPercent(0);
  EXPECT_EQ(r->CurrentEntry(), 1);
  EXPECT_EQ(r->Place().position, 0);
  r->GoToPercent(60);
  EXPECT_NEAR(r->Percent(), 60, 8);
  r->Back();
  EXPECT_EQ(r->CurrentEntry(), 1);
}

// --- Bookmarks ----------------------------------------------------------------------------------------

TEST(ReadingBookmarks, AddNameListJumpRemoveAndRemember) {
  Reader r;
  LinkedBook().Save(r.dir / "linked.rb");
  r->show();
  r->resize(800, 500);
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  ASSERT_TRUE(QTest::qWaitForWindowActive(r.window.get()));
  ASSERT_TRUE(WaitFor([&] { return r->ContentsReady(); }));  // the section names the bookmark
  r->FollowLink(QUrl("rbpage:3#middle"));
  const app::ReadingPlace middle = r->Place();
  QTest::keySequence(r.window.get(), QKeySequence(Qt::CTRL | Qt::Key_D));
  QListWidget* list = r->BookmarksList();
  ASSERT_EQ(list->count(), 1);
  EXPECT_TRUE(list->isVisible());
  // Named by the section and the words there, ready to be named anew.
  EXPECT_EQ(S(list->item(0)->text()).rfind("The middle: Middle mark", 0), 0u) << S(list->item(0)->text());
  // Its name is open for editing; a new name is kept.
  QApplication::processEvents();
  EXPECT_NE(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
  list->item(0)->setText("Where it turns");
  EXPECT_EQ(S(r->Session().Bookmarks().at(0).name), "Where it turns");

  r->GoTo(1);
  ASSERT_TRUE(r->AddBookmark("At the start"));
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(S(list->item(0)->text()), "At the start");  // book order
  list->setFocus();
  list->setCurrentRow(1);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(r->Place(), middle);
  EXPECT_TRUE(r->PageView()->hasFocus());

  r.Reopen();
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  ASSERT_TRUE(WaitFor([&] { return r->BookmarksList()->count() == 2; }));
  list = r->BookmarksList();
  EXPECT_EQ(S(list->item(1)->text()), "Where it turns");
  list->setCurrentRow(0);
  QTest::keyClick(list, Qt::Key_Delete);
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(S(r->Session().Bookmarks().at(0).name), "Where it turns");
}

// --- The window -----------------------------------------------------------------------------------------

TEST(ReadingWindowState, ANarrowWindowGivesThePanelsRoomToThePageAndSizeAndPanelAreKept) {
  Reader r;
  ProseBook(10).Save(r.dir / "prose.rb");
  r->show();
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "prose.rb")));
  r->resize(360, 280);
  QApplication::processEvents();
  EXPECT_FALSE(r->SidePanel()->isVisible());
  const Lines lines = LinesOf(r->PageView(), "Paragraph 3 ");
  ASSERT_FALSE(lines.characters.empty());
  EXPECT_GE(lines.characters.front(), 25);  // words, not one word a line
  r->resize(1000, 700);
  QApplication::processEvents();
  EXPECT_TRUE(r->SidePanel()->isVisible());
  QTest::keyClick(r.window.get(), Qt::Key_F9);
  EXPECT_FALSE(r->SidePanel()->isVisible());
  r->resize(820, 610);
  QApplication::processEvents();
  r.Reopen();
  r->show();
  QApplication::processEvents();
  EXPECT_EQ(r->size(), QSize(820, 610));
  EXPECT_FALSE(r->SidePanel()->isVisible());
  EXPECT_FALSE(r->ActionNamed("contents")->isChecked());
}

TEST(ReadingWindowState, KeysMoveBetweenPanelAndPage) {
  Reader r;
  ProseBook().Save(r.dir / "prose.rb");
  r->show();
  r->resize(800, 500);
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "prose.rb")));
  ASSERT_TRUE(QTest::qWaitForWindowActive(r.window.get()));
  ASSERT_TRUE(WaitFor([&] { return r->ContentsReady(); }));
  QTest::keyClick(r.window.get(), Qt::Key_F6);
  EXPECT_TRUE(r->ContentsTree()->hasFocus());
  QTest::keyClick(r->ContentsTree(), Qt::Key_Escape);
  EXPECT_TRUE(r->PageView()->hasFocus());
  QTest::keyClick(r.window.get(), Qt::Key_F6);
  r->ContentsTree()->setCurrentItem(r->ContentsTree()->topLevelItem(1));
  QTest::keyClick(r->ContentsTree(), Qt::Key_Return);
  EXPECT_EQ(r->CurrentEntry(), 2);
  EXPECT_TRUE(r->PageView()->hasFocus());
  r->GoTo(1);
  const int top = r->PageView()->verticalScrollBar()->value();
  QTest::keyClick(r->PageView(), Qt::Key_Space);
  EXPECT_GT(r->PageView()->verticalScrollBar()->value(), top);
}

// A book that cannot be read leaves no empty window; Open Recent loses the
// books that are gone and is the same list in every window.
TEST(ReadingWindowState, AFailedOpenLeavesNoWindowAndOpenRecentIsOneList) {
  Reader r;
  WriteFile(r.dir / "notes.rb", "plain text");
  const auto windows = [] {
    int n = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (dynamic_cast<ReadingWindow*>(top) && top->isVisible()) ++n;
    return n;
  };
  r->show();
  const int before = windows();
  EXPECT_EQ(app::OpenReadingWindow(Q(r.dir / "notes.rb")), nullptr);
  EXPECT_EQ(r.boxes.boxes.size(), 1u);
  EXPECT_EQ(windows(), before);

  LinkedBook().Save(r.dir / "a.rb");
  LinkedBook().Save(r.dir / "b.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "a.rb")));
  ReadingWindow* second = app::OpenReadingWindow(Q(r.dir / "b.rb"));
  ASSERT_NE(second, nullptr);
  const auto recent = [](ReadingWindow& w) {
    QMenu* menu = w.findChild<QMenu*>("recent");
    emit menu->aboutToShow();
    std::vector<std::string> names;
    for (QAction* a : menu->actions()) names.push_back(S(a->text()));
    return names;
  };
  EXPECT_EQ(recent(*r), (std::vector<std::string>{"b.rb", "a.rb"}));
  EXPECT_EQ(recent(*second), recent(*r));
  fs::rename(r.dir / "a.rb", r.dir / "moved.rb");
  EXPECT_EQ(recent(*r), (std::vector<std::string>{"b.rb"}));
  EXPECT_EQ(recent(*second), recent(*r));
  second->close();
  QApplication::processEvents();
}

// The whole line that the bottom of a screen cuts begins the next screen:
// no line is lost or shown twice.
TEST(ReadingWindowState, FullScreenEndOfTheBookPagedTurnsAndPrint) {
  Reader r;
  ProseBook(40).Save(r.dir / "prose.rb");
  r->show();
  r->resize(800, 500);
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "prose.rb")));
  ASSERT_TRUE(QTest::qWaitForWindowActive(r.window.get()));
  QTest::keyClick(r.window.get(), Qt::Key_F11);
  EXPECT_TRUE(r->windowState() & Qt::WindowFullScreen);
  QTest::keyClick(r->PageView(), Qt::Key_Escape);
  EXPECT_FALSE(r->windowState() & Qt::WindowFullScreen);

  QTest::keyClick(r->PageView(), Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(r->CurrentEntry(), 2);
  EXPECT_EQ(r->PageView()->verticalScrollBar()->value(), r->PageView()->verticalScrollBar()->maximum());
  QTest::keyClick(r->PageView(), Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(r->CurrentEntry(), 1);

  r->ActionNamed("paged")->trigger();
  ASSERT_TRUE(r->Settings().paged);
  app::PageView* view = r->PageView();
  // Every line of the page, top to bottom, in document coordinates.
  std::vector<std::pair<int, int>> lines;
  for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
    const QRectF rect = view->document()->documentLayout()->blockBoundingRect(b);
    for (int i = 0; i < b.layout()->lineCount(); ++i) {
      const QTextLine line = b.layout()->lineAt(i);
      lines.emplace_back(static_cast<int>(rect.top() + line.y()),
                         static_cast<int>(rect.top() + line.y() + line.height()));
    }
  }
  // The lines a screen shows whole, first and last.
  const auto shown = [&] {
    const int top = view->verticalScrollBar()->value(), bottom = top + view->viewport()->height();
    size_t first = lines.size(), last = 0;
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].first >= top - 1 && lines[i].second <= bottom + 1) {
        first = std::min(first, i);
        last = i;
      }
    return std::make_pair(first, last);
  };
  auto screen = shown();
  int turns = 0;
  while (!view->AtEnd() && turns < 100) {
    QTest::keyClick(view, Qt::Key_PageDown);
    const auto next = shown();
    if (view->AtEnd()) break;
    EXPECT_EQ(next.first, screen.second + 1) << "turn " << turns;
    screen = next;
    ++turns;
  }
  EXPECT_GT(turns, 3);

  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(Q(r.dir / "page.pdf"));
  r->PrintPage(printer);
  EXPECT_EQ(testsupport::ReadFile(r.dir / "page.pdf").substr(0, 5), "%PDF-");
}

// --- What the window writes -------------------------------------------------------------------------

TEST(ReadingOutput, SaveAsEpubSaysWhatItLeftOut) {
  Reader r;
  RbWriter w;
  const std::string broken = testsupport::SizedPng(200, 300).substr(0, 120);
  w.Compressed("a.html", "<p>text</p><img src=\"broken.png\" alt=\"A broken picture\">")
      .Stored("broken.png", broken)
      .Info("TITLE=Broken\n");
  w.Save(r.dir / "broken.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "broken.rb")));
  r->SaveAsEpub(Q(r.dir / "broken.epub"));
  QMessageBox* box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = r->findChild<QMessageBox*>("EpubWarnings")) != nullptr; }));
  EXPECT_NE(S(box->text()).find("with one thing of the book left out"), std::string::npos) << S(box->text());
  EXPECT_NE(S(box->detailedText()).find("broken.png"), std::string::npos) << S(box->detailedText());
  EXPECT_TRUE(fs::exists(r.dir / "broken.epub"));
  box->close();
}

TEST(ReadingOutput, ExtractIntoTheFolderChosen) {
  Reader r;
  LinkedBook().Save(r.dir / "linked.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  r->ExtractTo(Q(r.dir / "here"));
  ASSERT_TRUE(WaitFor([&] { return !r.boxes.boxes.empty(); }));
  EXPECT_EQ(r.boxes.boxes[0].kind, app::TMessageKind::Information);
  EXPECT_EQ(r.boxes.Texts()[0].rfind("7 file(s)", 0), 0u) << r.boxes.Texts()[0];
  EXPECT_EQ(testsupport::ReadFile(r.dir / "here/cover.gif"), kGif);
  // Nothing else is opened: the older extraction window stays closed.
  for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_EQ(dynamic_cast<app::TForm1*>(top), nullptr);
}

// --- Pictures -----------------------------------------------------------------------------------------

TEST(ReadingPictures, OnePictureManyEntriesNameIsDecodedOnceAndAPageKeepsABudget) {
  Reader r;
  testsupport::AliasedPictureBook(300, 200).Save(r.dir / "pictures.rb");
  r->show();
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "pictures.rb")));
  r->PageView()->document()->documentLayout()->documentSize();
  QApplication::processEvents();
  EXPECT_EQ(r->PageView()->PicturesDecoded(), 1);
  EXPECT_TRUE(r->MessageArea()->isHidden());

  // Six pictures of 9 million pixels: more than a page decodes.
  RbWriter w;
  std::string page = "<p>big pictures</p>";
  for (int k = 0; k < 6; ++k) {
    const std::string name = "p" + std::to_string(k) + ".png";
    page += "<img src=\"" + name + "\">";
    QImage image(3000, 3000, QImage::Format_RGB32);
    image.fill(QColor(k * 40, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    w.Stored(name, bytes.toStdString());
  }
  w.Compressed("index.html", page).Info("TITLE=Big\nBODY=index.html\n");
  w.Save(r.dir / "big.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "big.rb")));
  r->PageView()->document()->documentLayout()->documentSize();
  QApplication::processEvents();
  EXPECT_EQ(r->PageView()->PicturesOverBudget(), 1)
      << r->PageView()->PicturesDecoded() << " decoded; " << r->CurrentPage()->picturesLeftOut << " left out";
  EXPECT_NE(S(r->MessageArea()->text()).find("1 of its pictures are not shown"), std::string::npos)
      << S(r->MessageArea()->text());
  // Each shown as wide as the text at most, not 3000 pixels wide.
  const QImage shown =
      r->PageView()->document()->resource(QTextDocument::ImageResource, QUrl("rbimage:1")).value<QImage>();
  ASSERT_FALSE(shown.isNull());
  EXPECT_LE(shown.width() / shown.devicePixelRatio(), r->PageView()->viewport()->width());
}

// --- What a screen reader gets ----------------------------------------------------------------------

// The page is a document with its text, a caret that moves with the view,
// and its headings and links as children, links that can be followed; the
// contents are a tree whose entries say their level, and only entries with
// entries beneath them open.
TEST(ReadingAccessibility, ThePageIsADocumentWithLinksAndHeadingsAndTheContentsHaveLevels) {
  Reader r;
  LinkedBook().Save(r.dir / "linked.rb");
  r->show();
  r->resize(700, 400);
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  ASSERT_TRUE(WaitFor([&] { return r->ContentsReady(); }));
  QAccessibleInterface* page = QAccessible::queryAccessibleInterface(r->PageView());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->role(), QAccessible::Document);
  QAccessibleTextInterface* text = page->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(S(text->text(2, 7)), "Start");  // after the cover and its line
  std::vector<std::pair<QAccessible::Role, std::string>> children;
  for (int i = 0; i < page->childCount(); ++i)
    children.emplace_back(page->child(i)->role(), S(page->child(i)->text(QAccessible::Name)));
  EXPECT_EQ(children, (std::vector<std::pair<QAccessible::Role, std::string>>{{QAccessible::Heading, "Start"},
                                                                              {QAccessible::Link, "Chapter One"},
                                                                              {QAccessible::Link, "The middle"},
                                                                              {QAccessible::Link, "Locked"},
                                                                              {QAccessible::Link, "Site"}}));
  EXPECT_EQ(S(page->child(0)->text(QAccessible::Description)), "heading level 1");
  QAccessibleInterface* link = page->child(2);
  ASSERT_NE(link->hyperlinkInterface(), nullptr);
  EXPECT_EQ(S(link->hyperlinkInterface()->anchorTarget()), "rbpage:3#middle");
  link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(r->CurrentEntry(), 3);
  EXPECT_GT(r->Place().position, 0);

  // The caret is where the reader is, not at the start.
  page = QAccessible::queryAccessibleInterface(r->PageView());
  EXPECT_EQ(page->textInterface()->cursorPosition(), r->Place().position);
  r->ScrollDown();
  EXPECT_EQ(page->textInterface()->cursorPosition(), r->Place().position);
  page->textInterface()->setCursorPosition(0);
  EXPECT_EQ(r->Place().position, 0);

  QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(r->ContentsTree());
  std::vector<std::tuple<std::string, std::string, bool>> rows;
  for (int i = 0; i < tree->childCount(); ++i) {
    QAccessibleInterface* cell = tree->child(i);
    if (cell->role() == QAccessible::ColumnHeader) continue;
    rows.emplace_back(S(cell->text(QAccessible::Name)), S(cell->text(QAccessible::Description)),
                      cell->state().expanded);
  }
  EXPECT_EQ(rows, (std::vector<std::tuple<std::string, std::string, bool>>{
                      {"Chapter One", "level 1", true}, {"One", "level 2", false}, {"The middle", "level 1", false}}));
}

// --- The extraction window's Read button ---------------------------------------------------------

TEST(ReadButton, SitsLeftOfTheExtractButtonAndOpensAReadingWindow) {
  TempDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Q(settings.path()));
  Window w(LanguageText({{41, "Lire"}, {42, "Lire le livre"}}, 42));
  w.Open();
  app::TForm1& f = *w.form;
  EXPECT_EQ(f.Button3->geometry(), QRect(326, 96, 44, 25));
  EXPECT_EQ(f.Button3->parentWidget(), &f);
  EXPECT_TRUE(f.GroupBox1->geometry().contains(f.Button3->geometry()));
  for (QWidget* other :
       {static_cast<QWidget*>(f.Button1), static_cast<QWidget*>(f.Button2), static_cast<QWidget*>(f.ProgressBar1),
        static_cast<QWidget*>(f.CheckBox1), static_cast<QWidget*>(f.CheckBox2), static_cast<QWidget*>(f.Edit1)})
    EXPECT_FALSE(f.Button3->geometry().intersects(other->geometry())) << S(other->objectName());
  EXPECT_EQ(S(f.Button3->text()), "Lire");
  EXPECT_EQ(S(f.Button3->toolTip()), "Lire le livre");

  LinkedBook().Save(w.dir / "linked.rb");
  f.Edit1->SetText(Q(w.Path("linked.rb")));
  QTest::mouseClick(f.Button3, Qt::LeftButton);
  ReadingWindow* reading = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* r = dynamic_cast<ReadingWindow*>(top); r && r->isVisible()) reading = r;
  ASSERT_NE(reading, nullptr);
  EXPECT_EQ(S(reading->BookPath()), w.Path("linked.rb"));
  EXPECT_EQ(S(reading->windowTitle()), "Linked Book – Quarvel");
  // The extraction window is as it was: nothing extracted, nothing logged.
  EXPECT_EQ(w.Log(), "");
  EXPECT_FALSE(fs::exists(w.dir / "linked"));
  reading->close();
  QApplication::processEvents();
}

TEST(ReadButton, BuiltInEnglishWithoutTheNewLines) {
  Window w;
  w.Open();
  EXPECT_EQ(S(w.form->Button3->text()), "Read");
  EXPECT_EQ(S(w.form->Button3->toolTip()), "Read the book in a window");
}

}  // namespace
}  // namespace quarvel
