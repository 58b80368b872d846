// SPDX-License-Identifier: MIT
// The library window on Qt's offscreen platform: the books of a folder
// filling in, the filter by title and author, the text search and its hits
// opening a reading window, keyboard use and names for a screen reader, the
// device hook, the covers from the desktop's thumbnail cache, and the record
// editor behind Edit Information.

#include <gtest/gtest.h>

#include <zlib.h>
#include <QAction>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <chrono>
#include <filesystem>

#include "app/CommandLine.h"
#include "app/library/BookActions.h"
#include "app/library/Covers.h"
#include "app/library/LibraryModel.h"
#include "app/library/LibraryWindow.h"
#include "app/reading/ReadingWindow.h"
#include "base/Exceptions.h"
#include "reader/BookIndex.h"
#include "tests/support/AppTestUtil.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using app::LibraryModel;
using app::LibraryWindow;
using testsupport::BoxRecorder;
using testsupport::Q;
using testsupport::RbWriter;
using testsupport::ReadFile;
using testsupport::SaveBook;
using testsupport::TempDir;
using testsupport::WaitFor;
using testsupport::WriteFile;

RbWriter Book(const std::string& record, const std::vector<std::string>& pages) {
  RbWriter w;
  // The record must end in a newline or be empty, or its last line would run into BODY=.
  w.Info(record + "BODY=p1.html\n");
  // Names count from 1, so pages[0] becomes p1.html, the page BODY points to.
  for (size_t i = 0; i < pages.size(); ++i)
    w.Compressed("p" + std::to_string(i + 1) + ".html", "<HTML><BODY>" + pages[i] + "</BODY></HTML>");
  return w;
}

// A library folder of three books and things that are none, with its own
// cache and settings.
struct Library {
  // Declared first and so destroyed last: the folder is still there while the destructor body
  // runs. Tests in turn declare Library before their windows, so that a window is gone before its
  // books and its cache setting are.
  TempDir dir;
  std::string folder, fables, eclair, broken;
  // Empty when the variable was not set at all, which the destructor must tell from a variable set
  // to an empty text.
  std::optional<std::string> oldCache;

  // Has to run before a window is made: the cache variable and the settings paths are pointed into
  // the temporary folder first, so a test neither reads nor changes the user's own.
  Library() {
    // Copied into a string at once, since setenv below may invalidate the pointer getenv returns.
    if (const char* old = std::getenv("XDG_CACHE_HOME")) oldCache = old;
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    // setPath holds for one format and for QSettings objects made after it, hence the call for
    // both formats this early.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Q(dir / "settings"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Q(dir / "settings"));
    folder = dir / "books";
    // Makes books and books/shelf in one call. The book in shelf shows that subfolders are
    // searched too.
    fs::create_directories(fs::path(folder) / "shelf");
    // Two pages against one make this the largest of the three files, which the sort by size
    // relies on.
    fables = SaveBook(dir,
                      Book("TITLE=Fables\nAUTHOR=Aesop\n",
                           {"<H1>The Fox</H1><P>A fox saw sour grapes, much too long to be read through at once.</P>",
                            "<H1>The Crow</H1><P>A crow with cheese.</P>"}),
                      "books/fables.rb");
    // Title and author hold single bytes above 0x7F, not UTF-8. The literal is broken after \xC9
    // because the c of "clair" is a hex digit and would be taken into the escape.
    eclair = SaveBook(dir,
                      Book("TITLE=\xC9"
                           "clair\nAUTHOR=Zo\xE9 Baker\n",
                           {"<P>Une cr\xE8me au caf\xE9.</P>"}),
                      "books/shelf/eclair.rb");
    // Starts with the bytes a book is known by, so it is listed, but what follows cannot be read
    // as one. The script below is the opposite case: the right extension with the wrong first
    // bytes.
    broken = dir / "books/shelf/broken.rb";
    WriteFile(broken, std::string("\xB0\x0C\xB0\x0C", 4) + "cut short");
    WriteFile(dir / "books/script.rb", "puts 'no book'\n");
  }
  // Puts the variable back as it was, unsetting it if it was unset, so that later tests in the
  // same process see the former environment.
  ~Library() {
    if (oldCache)
      setenv("XDG_CACHE_HOME", oldCache->c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
  }
};

// Follows the row order of the model it is given: with the window's filter that is the order
// shown, with filtering and sorting applied.
std::vector<std::string> Titles(const QAbstractItemModel* model) {
  std::vector<std::string> titles;
  for (int row = 0; row < model->rowCount(); ++row)
    titles.push_back(model->index(row, LibraryModel::Title).data().toString().toStdString());
  return titles;
}

// Where the window shows the book at `path`.
QModelIndex ShownIndex(const LibraryWindow& window, const std::string& path) {
  // RowOf counts rows of the library model, while the views work on rows of the filter, so the
  // index has to be mapped before it is selected. A book that is filtered out maps to an invalid
  // index. Take the index afresh after sorting or filtering, as the row may have moved.
  return window.Filter()->mapFromSource(window.Model()->index(window.Model()->RowOf(Q(path)), LibraryModel::Title));
}

// topLevelWidgets returns a list of its own, so closing windows inside the loop does not disturb
// it.
void CloseReadingWindows() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (dynamic_cast<app::ReadingWindow*>(w)) w->close();
  // Runs the event loop briefly, so that work close leaves to later events is done before a test
  // looks for reading windows again.
  QTest::qWait(10);
}

TEST(LibraryWindow, FillsInAndSortsAndFilters) {
  Library lib;
  LibraryWindow window;
  window.show();
  window.OpenFolder(Q(lib.folder));
  // The folder is read while the event loop runs, so nothing about the rows can be expected before
  // Loaded.
  ASSERT_TRUE(WaitFor([&] { return window.Loaded(); }));
  EXPECT_FALSE(window.Progress()->isVisible());
  // Found by their first bytes, the script passed over; sorted by title.
  EXPECT_EQ(Titles(window.Filter()), (std::vector<std::string>{"broken",
                                                               "\xC3\x89"
                                                               "clair",
                                                               "Fables"}));
  const LibraryModel& model = *window.Model();
  const int fables = model.RowOf(Q(lib.fables));
  // An assertion that ends the test, because the row is used as an index just below.
  ASSERT_GE(fables, 0);
  EXPECT_EQ(model.Book(fables).author.toStdString(), "Aesop");
  EXPECT_EQ(model.Book(fables).condition, app::BookCondition::Sound);
  // A book that cannot be read keeps its row, under its file name as title, with the reason in
  // problem.
  EXPECT_EQ(model.Book(model.RowOf(Q(lib.broken))).condition, app::BookCondition::Unreadable);
  EXPECT_FALSE(model.Book(model.RowOf(Q(lib.broken))).problem.isEmpty());

  // The list sorts by size as a number.
  window.ShowList();
  window.List()->sortByColumn(LibraryModel::Size, Qt::DescendingOrder);
  EXPECT_EQ(Titles(window.Filter()).front(), "Fables");

  // Title and author at once, case and accents ignored.
  QTest::keyClicks(window.SearchField(), "zoe ECLAIR");
  // The words are matched one by one: "zoe" is found in the author and "ECLAIR" in the title, so
  // neither field has to hold the whole text.
  EXPECT_EQ(Titles(window.Filter()), (std::vector<std::string>{"\xC3\x89"
                                                               "clair"}));
  window.SearchField()->clear();
  EXPECT_EQ(window.Filter()->rowCount(), 3);
  // The folder is remembered for the next window.
  EXPECT_EQ(LibraryWindow::RememberedFolder(), Q(lib.folder));
}

TEST(LibraryWindow, TextSearchListsChaptersAndOpensTheReadingWindowAtTheHit) {
  Library lib;
  // Made before the window so that it records from the start. It must still be empty at the end: a
  // search without hits reports in the status line and not in a box.
  BoxRecorder boxes;
  LibraryWindow window;
  window.show();
  window.OpenFolder(Q(lib.folder));
  ASSERT_TRUE(WaitFor([&] { return window.Loaded(); }));
  window.SearchField()->setFocus();
  QTest::keyClicks(window.SearchField(), "CHEESE");
  // Typing alone filters by title and author; Return starts the search through the text of the
  // books.
  QTest::keyClick(window.SearchField(), Qt::Key_Return);
  // Relies on Searching being true as soon as the search is started. Otherwise the wait would end
  // at once and the hits of the search before would be looked at.
  ASSERT_TRUE(WaitFor([&] { return !window.Searching(); }));
  ASSERT_EQ(window.Hits().size(), 1u);
  EXPECT_EQ(window.Hits()[0].chapter.toStdString(), "The Crow");
  // The match is given as the book spells it, not as it was typed.
  EXPECT_EQ(window.Hits()[0].match.toStdString(), "cheese");
  EXPECT_TRUE(window.HitList()->isVisible());
  // The books shown are those that hold the text.
  EXPECT_EQ(Titles(window.Filter()), (std::vector<std::string>{"Fables"}));

  // Enter on the hit: a reading window at its chapter, the match found.
  window.HitList()->setFocus();
  window.HitList()->setCurrentItem(window.HitList()->topLevelItem(0));
  QTest::keyClick(window.HitList(), Qt::Key_Return);
  app::ReadingWindow* reading = nullptr;
  // The window is looked for repeatedly while events run, so it may appear some time after the key
  // press.
  ASSERT_TRUE(WaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* r = dynamic_cast<app::ReadingWindow*>(w); r && r->isVisible()) reading = r;
    return reading != nullptr;
  }));
  EXPECT_EQ(reading->BookPath(), Q(lib.fables));
  // The record is entry 1 and The Fox entry 2, so The Crow on the second page is entry 3.
  EXPECT_EQ(reading->CurrentEntry(), 3);
  EXPECT_EQ(reading->PageView()->textCursor().selectedText().toStdString(), "cheese");
  CloseReadingWindows();

  // Accents folded in the text too; nothing found says so.
  window.SearchText(QStringLiteral("CAFE creme"));
  ASSERT_TRUE(WaitFor([&] { return !window.Searching(); }));
  // The book has the two words the other way round, "crème au café", so the words are looked for
  // singly and not as one phrase.
  ASSERT_EQ(window.Hits().size(), 1u);
  EXPECT_EQ(window.Hits()[0].path, Q(lib.eclair));
  window.SearchText(QStringLiteral("absent"));
  ASSERT_TRUE(WaitFor([&] { return !window.Searching(); }));
  EXPECT_TRUE(window.Hits().empty());
  EXPECT_NE(window.Status()->text().indexOf(QStringLiteral("No chapter")), -1);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST(LibraryWindow, KeyboardAndScreenReaderNames) {
  Library lib;
  LibraryWindow window;
  window.show();
  // Shortcuts and keyboard focus need an active window; without this wait the keys below might go
  // nowhere.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  window.OpenFolder(Q(lib.folder));
  ASSERT_TRUE(WaitFor([&] { return window.Loaded(); }));
  for (QWidget* w : std::initializer_list<QWidget*>{window.SearchField(), window.Grid(), window.List(),
                                                    window.HitList(), window.Progress(), window.Status()})
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
  // Each book says what it is to a screen reader.
  const QModelIndex first = ShownIndex(window, lib.fables);
  EXPECT_EQ(first.data(Qt::AccessibleTextRole).toString().toStdString(), "Fables, by Aesop");

  QTest::keyClick(&window, Qt::Key_2, Qt::ControlModifier);
  EXPECT_FALSE(window.GridShown());
  QTest::keyClick(&window, Qt::Key_1, Qt::ControlModifier);
  EXPECT_TRUE(window.GridShown());
  QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(window.SearchField()->hasFocus());
  // Down from the field to the books; Escape empties it.
  QTest::keyClicks(window.SearchField(), "fab");
  QTest::keyClick(window.SearchField(), Qt::Key_Escape);
  EXPECT_TRUE(window.SearchField()->text().isEmpty());
  QTest::keyClick(window.SearchField(), Qt::Key_Down);
  EXPECT_TRUE(window.Grid()->hasFocus());

  // Selecting a book by keyboard enables what can be done with it; Enter reads it.
  window.Grid()->setFocus();
  // Both are set because they serve different ends: Enter in an item view acts on the current
  // index, while SelectedPaths and the actions go by the selection.
  window.Grid()->setCurrentIndex(first);
  window.Grid()->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(window.SelectedPaths(), QStringList{Q(lib.fables)});
  EXPECT_TRUE(window.ActionNamed(QStringLiteral("read"))->isEnabled());
  EXPECT_TRUE(window.ActionNamed(QStringLiteral("edit"))->isEnabled());
  QTest::keyClick(window.Grid(), Qt::Key_Return);
  EXPECT_TRUE(WaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* r = dynamic_cast<app::ReadingWindow*>(w); r && r->isVisible() && r->BookPath() == Q(lib.fables))
        return true;
    return false;
  }));
  CloseReadingWindows();
}

TEST(LibraryWindow, SendToDeviceHandsTheSelectionToTheDeviceDialog) {
  Library lib;
  QStringList sent;
  // The hook takes the place of the dialog and belongs to the class, not to one window. It holds a
  // reference to the local list, so it has to be taken out again before the test ends.
  LibraryWindow::SetDeviceSender([&](QWidget*, const QStringList& paths) { sent = paths; });
  LibraryWindow window;
  window.OpenFolder(Q(lib.folder));
  ASSERT_TRUE(WaitFor([&] { return window.Loaded(); }));
  window.Grid()->selectionModel()->select(ShownIndex(window, lib.fables), QItemSelectionModel::ClearAndSelect);
  EXPECT_TRUE(window.ActionNamed(QStringLiteral("send"))->isEnabled());
  window.ActionNamed(QStringLiteral("send"))->trigger();
  EXPECT_EQ(sent, QStringList{Q(lib.fables)});
  LibraryWindow::SetDeviceSender({});
}

TEST(LibraryWindow, ConvertCheckAndEditTheSelection) {
  Library lib;
  BoxRecorder boxes;
  LibraryWindow window;
  window.show();
  window.OpenFolder(Q(lib.folder));
  ASSERT_TRUE(WaitFor([&] { return window.Loaded(); }));
  // Select adds to what is selected, hence the clearing first. Indexes are looked up anew on each
  // call, since rows may have moved between actions.
  const auto select = [&](const std::vector<std::string>& paths) {
    window.Grid()->selectionModel()->clearSelection();
    for (const std::string& p : paths)
      window.Grid()->selectionModel()->select(ShownIndex(window, p), QItemSelectionModel::Select);
  };
  select({lib.fables, lib.eclair});
  window.ActionNamed(QStringLiteral("convert"))->trigger();
  // Conversion goes on after trigger returns, and the box is its end signal. One box covers both
  // books, so the files can be checked once it is there.
  ASSERT_TRUE(WaitFor([&] { return !boxes.boxes.empty(); }, 60));
  EXPECT_TRUE(fs::exists(lib.dir / "books/fables.epub"));
  EXPECT_TRUE(fs::exists(lib.dir / "books/shelf/eclair.epub"));
  EXPECT_NE(boxes.boxes[0].text.find("fables.epub"), std::string::npos) << boxes.boxes[0].text;

  select({lib.fables, lib.broken});
  window.ActionNamed(QStringLiteral("check"))->trigger();
  // Exactly two: boxes[0] is from the conversion and boxes[1] reports on both checked books
  // together.
  ASSERT_TRUE(WaitFor([&] { return boxes.boxes.size() == 2; }, 60));
  EXPECT_NE(boxes.boxes[1].text.find(lib.fables + ": sound"), std::string::npos) << boxes.boxes[1].text;
  EXPECT_NE(boxes.boxes[1].text.find(lib.broken + ": "), std::string::npos) << boxes.boxes[1].text;

  // Edit Information: the dialog's fields, named for a screen reader.
  select({lib.fables});
  // Must be queued before the action is triggered. The dialog is modal and trigger returns only
  // after it closes, so this runs from the dialog's own event loop and fills it in from there.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* title = dialog->findChild<QLineEdit*>(QStringLiteral("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->accessibleName().toStdString(), "Title");
    EXPECT_EQ(title->text().toStdString(), "Fables");
    title->setText(QStringLiteral("Fables Retold"));
    dialog->accept();
  });
  window.ActionNamed(QStringLiteral("edit"))->trigger();
  // Read again from disk, then compared with the row in the model: the edit reaches both without
  // the folder being opened again.
  EXPECT_EQ(OpenBook(lib.fables).Info().title, "Fables Retold");
  EXPECT_EQ(window.Model()->Book(window.Model()->RowOf(Q(lib.fables))).title.toStdString(), "Fables Retold");
}

TEST(LibraryWindow, ClosingWhileBooksAreReadStopsTheReading) {
  Library lib;
  // Enough extra books that reading is still under way when the first rows appear and the window
  // is closed.
  for (int i = 0; i < 300; ++i)
    SaveBook(lib.dir, Book("TITLE=B\n", {"<P>" + testsupport::Pattern(6000, i) + "</P>"}),
             "books/shelf/b" + std::to_string(i) + ".rb");
  // Held by pointer so that it can be destroyed in the middle of the test, while the books and the
  // cache stay for the second window.
  auto window = std::make_unique<LibraryWindow>();
  window->show();
  window->OpenFolder(Q(lib.folder));
  ASSERT_TRUE(WaitFor([&] { return window->Model()->rowCount() > 0; }));
  window->close();
  window.reset();
  // A window opened again goes on where the first stopped.
  LibraryWindow again;
  again.OpenFolder(Q(lib.folder));
  ASSERT_TRUE(WaitFor([&] { return again.Loaded(); }, 120));
  // The 300 books made here and the three of Library; the script is not counted.
  EXPECT_EQ(again.Model()->rowCount(), 303);
}

TEST(LibraryCovers, FromTheDesktopThumbnailCacheWhenFresh) {
  TempDir dir;
  const std::string book = SaveBook(dir, Book("TITLE=T\n", {"<P>x</P>"}));
  const QString thumbnails = Q(dir / "thumbnails");
  fs::create_directories(dir.path() / "thumbnails" / "normal");
  // The desktop names a thumbnail by the MD5 of the file's URI in its encoded form, so the hash is
  // taken over these exact bytes.
  const QByteArray uri = QUrl::fromLocalFile(Q(book)).toEncoded();
  const QString file = thumbnails + QStringLiteral("/normal/") +
                       QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) +
                       QStringLiteral(".png");
  // Whole seconds, the unit in which the thumbnail's Thumb::MTime is compared with the book.
  const qint64 mtime = QFileInfo(Q(book)).lastModified().toSecsSinceEpoch();
  // As the desktop's thumbnailers write them: the keys in tEXt chunks after
  // the header (Qt's writer would cut them at the colon).
  const auto save = [&](QSize size, const QByteArray& thumbUri, qint64 thumbTime) {
    // Each call writes to the same file name and so replaces the thumbnail before it. The cases
    // below differ just in size, URI and time.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    std::string bytes = png.toStdString();
    // A PNG chunk is length, type, data and CRC. Here body holds the type "tEXt" followed by the
    // key, a zero byte and the value.
    const auto chunk = [](const std::string& key, const std::string& value) {
      const std::string body = "tEXt" + key + std::string(1, '\0') + value;
      std::string out;
      // Writes the number with its highest byte first, as PNG wants it: 23 becomes 00 00 00 17 in
      // hex.
      const auto be = [&](uint32_t n) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
      };
      // The length leaves out the four bytes of the type. Thumb::MTime with a time of ten digits
      // gives 12 + 1 + 10 = 23, while body has 27 bytes.
      be(static_cast<uint32_t>(body.size() - 4));
      out += body;
      // Unlike the length, the CRC does cover the type.
      be(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
      return out;
    };
    // IHDR takes 25 bytes: 4 of length, 4 of type, 13 of data and 4 of CRC. It has to stay the
    // first chunk, so the texts go right behind it.
    constexpr size_t kAfterHeader = 8 + 25;  // the signature and IHDR
    bytes.insert(kAfterHeader,
                 chunk("Thumb::URI", thumbUri.toStdString()) + chunk("Thumb::MTime", std::to_string(thumbTime)));
    WriteFile(file.toStdString(), bytes);
  };
  save({96, 128}, uri, mtime);
  EXPECT_EQ(app::CachedThumbnail(Q(book), thumbnails).size(), QSize(96, 128));
  // A red pixel shows that the cover came from the thumbnail and was not drawn. 48 by 64 has the
  // proportions of 96 by 128.
  EXPECT_EQ(app::BookCover(Q(book), {48, 64}, thumbnails).pixelColor(10, 10), QColor(Qt::red));
  // Stale, of another file, or larger than its folder holds: not taken.
  save({96, 128}, uri, mtime - 10);
  EXPECT_TRUE(app::CachedThumbnail(Q(book), thumbnails).isNull());
  // The file name still fits the book; the URI inside does not, and that alone rules the thumbnail
  // out.
  save({96, 128}, "file:///elsewhere.rb", mtime);
  EXPECT_TRUE(app::CachedThumbnail(Q(book), thumbnails).isNull());
  save({4000, 4000}, uri, mtime);
  EXPECT_TRUE(app::CachedThumbnail(Q(book), thumbnails).isNull());
  // Then the cover is drawn, for a book that cannot be read too.
  EXPECT_FALSE(app::BookCover(Q(book), {48, 64}, thumbnails).isNull());
  // No thumbnail was saved under this file's hash, and the file is no book, so neither source can
  // supply a picture.
  WriteFile(dir / "bad.rb", "not a book");
  EXPECT_FALSE(app::BookCover(Q(dir / "bad.rb"), {48, 64}, thumbnails).isNull());
}

TEST(LibraryEdit, RecordRewrittenByMetaRulesInItsCodePage) {
  TempDir dir;
  const std::string path = SaveBook(dir, Book("TITLE=Old\nAUTHOR=Someone\nGENRE=Tale\n", {"<P>text</P>"}));
  const std::string before = ReadFile(path);
  const app::InfoFields read = app::ReadInfoFields(path);
  // The order is title, author, genre, publisher. A field the record lacks reads as empty.
  EXPECT_EQ(read, (app::InfoFields{"Old", "Someone", "Tale", ""}));
  // Takes the fields as read and as wanted, both in UTF-8. Here the title changes, the genre is
  // emptied and a publisher is added, while the author stays.
  app::WriteInfoFields(path, read,
                       {"Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
                        "e",
                        "Someone", "", "A House"});
  const BookIndex edited = OpenBook(path);
  // Info gives the bytes of the record undecoded: è is the single byte E8 here, where
  // ReadInfoFields gives the two bytes C3 A8.
  EXPECT_EQ(edited.Info().title,
            "Cr\xE8me br\xFBl\xE9"
            "e");  // Windows-1252
  EXPECT_EQ(edited.Info().publisher, "A House");
  EXPECT_EQ(edited.Info().genre, "");
  EXPECT_EQ(app::ReadInfoFields(path).title,
            "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
            "e");
  // Nothing changed: the file is not touched.
  const std::string now = ReadFile(path);
  app::WriteInfoFields(path, app::ReadInfoFields(path), app::ReadInfoFields(path));
  EXPECT_EQ(ReadFile(path), now);
  EXPECT_NE(now, before);

  // A record in windows-1251 is written in windows-1251; an encrypted book
  // is not changed.
  RbWriter cyrillic;
  // The record itself names no code page; the charset in its page decides how the record is read
  // and written.
  cyrillic.Info("TITLE=\xCA\xED\xE8\xE3\xE0\nBODY=p1.html\n")
      .Compressed("p1.html",
                  "<HTML><HEAD><META HTTP-EQUIV=Content-Type CONTENT=\"text/html; charset=windows-1251\">"
                  "</HEAD><BODY><P>x</P></BODY></HTML>");
  const std::string ru = SaveBook(dir, cyrillic, "ru.rb");
  const app::InfoFields ruFields = app::ReadInfoFields(ru);
  EXPECT_EQ(ruFields.title, "\xD0\x9A\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB0");  // Книга
  // Starts from the fields as read, so just the title and the author differ. The record had no
  // author line before.
  app::InfoFields changed = ruFields;
  changed.title = "\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x8F";  // Новая
  changed.author = "Tolstoy";
  app::WriteInfoFields(ru, ruFields, changed);
  // Five letters in five bytes; the UTF-8 given above takes ten.
  EXPECT_EQ(OpenBook(ru).Info().title, "\xCD\xEE\xE2\xE0\xFF");
  EXPECT_EQ(OpenBook(ru).Info().author, "Tolstoy");
  EXPECT_EQ(app::ReadInfoFields(ru).title, changed.title);

  RbWriter locked = Book("TITLE=L\n", {"<P>x</P>"});
  // One encrypted entry is enough to have the whole book refused, although the record to be
  // changed is plain.
  locked.Raw("secret.html", "scrambled", 9);
  const std::string lockedPath = SaveBook(dir, locked, "locked.rb");
  const std::string lockedBytes = ReadFile(lockedPath);
  try {
    app::WriteInfoFields(lockedPath, {"L", "", "", ""}, {"New", "", "", ""});
    // Reached only if nothing was thrown.
    ADD_FAILURE() << "written";
  } catch (const EQuarvelError& e) {
    EXPECT_EQ(e.Cause(), ErrorCause::Encrypted);
  }
  // The refusal comes before anything is written, so the file is the same byte for byte.
  EXPECT_EQ(ReadFile(lockedPath), lockedBytes);
}

TEST(LibraryCommandLine, LibraryOption) {
  struct Case {
    QStringList args;
    app::TStartMode mode;
    // Compared with the Book field of the parsed line, which carries the folder in library mode.
    QString folder;
  };
  // The folder may follow as its own argument or after an equals sign, blanks included. Without
  // one the mode still holds and the folder is empty; two folders are a usage error and leave it
  // empty as well.
  const Case cases[] = {
      {{QStringLiteral("--library"), QStringLiteral("/books")}, app::TStartMode::Library, QStringLiteral("/books")},
      {{QStringLiteral("--library=/my books")}, app::TStartMode::Library, QStringLiteral("/my books")},
      {{QStringLiteral("--library")}, app::TStartMode::Library, QString()},
      {{QStringLiteral("--library"), QStringLiteral("a"), QStringLiteral("b")}, app::TStartMode::UsageError, QString()},
  };
  for (const Case& c : cases) {
    const app::TCommandLine line = app::ParseCommandLine(c.args);
    EXPECT_EQ(line.Mode, c.mode) << c.args.join(' ').toStdString();
    EXPECT_EQ(line.Book, c.folder);
  }
}

}  // namespace
}  // namespace quarvel
