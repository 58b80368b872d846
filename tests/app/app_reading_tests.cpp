// SPDX-License-Identifier: MIT
// The reading window: a book read in place through the EPUB export's model
// (reading order, contents, pictures, links), turning pages by keys, find
// across pages, the encoding menu, what it remembers, and damaged,
// encrypted and foreign files; the extraction window's Read button.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTreeWidget>
#include <chrono>

#include "app/reading/ReadingWindow.h"
#include "epub/Publication.h"
#include "testing/EpubFile.h"
#include "tests/support/AppTestUtil.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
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
  EXPECT_NE(r->Book()->Page(1)->xhtml.find("href=\"rbpage:2\""), std::string::npos) << r->Book()->Page(1)->xhtml;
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

TEST(ReadingFind, AcrossPagesInReadingOrderBothWaysAndWrapping) {
  Reader r;
  LinkedBook().Save(r.dir / "linked.rb");
  ASSERT_TRUE(r->OpenBook(Q(r.dir / "linked.rb")));
  // "needle" is on page 3 (ch2.html) and page 6 (notes.html), not on 1.
  ASSERT_TRUE(r->Find("NEEDLE"));
  EXPECT_EQ(r->CurrentEntry(), 3);
  EXPECT_EQ(S(r->PageView()->textCursor().selectedText()), "needle");
  ASSERT_TRUE(r->Find("needle"));
  EXPECT_EQ(r->CurrentEntry(), 6);
  ASSERT_TRUE(r->Find("needle"));  // wraps round to the first
  EXPECT_EQ(r->CurrentEntry(), 3);
  ASSERT_TRUE(r->Find("needle", true));  // backward, wrapping
  EXPECT_EQ(r->CurrentEntry(), 6);
  EXPECT_FALSE(r->Find("nowhere at all"));
  EXPECT_EQ(r->CurrentEntry(), 6);

  // The keys: Ctrl+F opens the bar, Enter finds the next match, Shift+F3 the previous.
  r->show();
  r->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(r.window.get()));
  r->GoTo(1);
  QTest::keySequence(r.window.get(), QKeySequence::Find);
  ASSERT_TRUE(r->FindField()->isVisible());
  QTest::keyClicks(r->FindField(), "paragraph 5");
  QTest::keyClick(r->FindField(), Qt::Key_Return);
  EXPECT_EQ(r->CurrentEntry(), 2);
  QTest::keySequence(r.window.get(), QKeySequence::FindNext);
  EXPECT_EQ(r->CurrentEntry(), 2);  // "paragraph 50" on the same page
  QTest::keySequence(r.window.get(), QKeySequence::FindPrevious);
  EXPECT_EQ(S(r->PageView()->textCursor().selectedText()), "paragraph 5");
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
  EXPECT_TRUE(r->Find("readable"));
  EXPECT_EQ(r->CurrentEntry(), 1);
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
