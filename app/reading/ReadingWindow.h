// SPDX-License-Identifier: MIT
#pragma once
// The reading window: one book open in place, a page of its reading order at
// a time, with its cover, details and contents in a side panel, links,
// pictures, find across pages, zoom and a choice of text encoding. What a
// reader leaves (page and scroll, zoom, encoding) is remembered per book
// under the book's identifier, with the recent books, in QSettings.
//
// Pages are shown one entry at a time, each in full: a page turn reads and
// lays out that entry only, and scrolling past the end of a page goes on
// into the next one.
//
// Handlers Qt calls run inside Guarded (app/Application.h).

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QTextBrowser>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/reading/BookView.h"

class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;
class QToolButton;

namespace quarvel::app {

class ReadingWindow;

// The page: the export's XHTML in Qt's rich text, pictures from the book.
class PageBrowser : public QTextBrowser {
 public:
  explicit PageBrowser(ReadingWindow& window);
  QVariant loadResource(int type, const QUrl& name) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  ReadingWindow& window_;
};

// A place in the book: a page and the character at the top of the view.
struct ReadingPlace {
  int32_t entry = 0;
  int position = 0;
};

// Why the book at `path` cannot be read, in the plain words the command line
// uses ("PATH: not an RB book: the header is not recognised"); nullopt when
// it can be.
std::optional<QString> ReadingProblem(const QString& path);

// Opens `path` in a new reading window (shown), or shows why it cannot be
// opened. Returns the window, or null.
ReadingWindow* OpenReadingWindow(const QString& path);

class ReadingWindow : public QMainWindow {
 public:
  ReadingWindow();
  ~ReadingWindow() override;

  // Opens the book at `path` in this window, replacing any book it shows.
  // Returns false, with the reason shown (a message box and the window's
  // message area), when it is no book or cannot be read.
  bool OpenBook(const QString& path);

  // --- What the window shows -----------------------------------------------------
  bool HasBook() const { return book_ != nullptr; }
  BookView* Book() { return book_.get(); }
  const QString& BookPath() const { return path_; }
  int32_t CurrentEntry() const { return place_.entry; }
  const RenderedPage* CurrentPage() const { return current_.get(); }
  ReadingPlace Place() const;
  PageBrowser* PageView() const { return view_; }
  QTreeWidget* ContentsTree() const { return contents_; }
  QLabel* MessageArea() const { return message_; }
  QLabel* CoverLabel() const { return cover_; }
  QLabel* DetailsLabel() const { return details_; }
  QLineEdit* FindField() const { return findField_; }
  // True once every part of the current page is in the view.
  bool PageComplete() const;
  // True once the contents are in the side panel.
  bool ContentsReady() const { return contentsReady_; }
  int ZoomSteps() const { return zoom_; }
  // The encoding chosen ("" for each page's own).
  const std::string& Encoding() const { return encoding_; }
  const std::string& Identifier() const { return identifier_; }

  // --- What the reader does --------------------------------------------------------
  void GoTo(int32_t entry, const std::string& anchor = {}, bool record = true);
  // Follows a link of the page (rbpage:, http:, ...).
  void FollowLink(const QUrl& url);
  void NextPage();
  void PreviousPage();
  // Scrolls a screen down or up, into the next or previous page at the end.
  void ScrollDown();
  void ScrollUp();
  void Back();
  void Forward();
  void SetZoom(int steps);
  void SetEncoding(const std::string& encoding);
  // Finds `text` after (or before) the current match or the top of the view,
  // through the following (or previous) pages in reading order, wrapping
  // once; shows and selects the match. False when the book has none.
  bool Find(const QString& text, bool backward = false);
  void ShowFindBar();
  // Writes the book as an EPUB at `output` with the encoding chosen.
  void SaveAsEpub(const QString& output);
  // Remembers the place, zoom and encoding now.
  void SaveMemory();

  QAction* ActionNamed(const QString& objectName) const;

  // The directory QSettings keeps the window's memory in comes from
  // QSettings; the organisation and application names are these.
  static constexpr const char* kSettingsOrganization = "Quarvel";
  static constexpr const char* kSettingsApplication = "Reading";

  // Where external links go (QDesktopServices::openUrl unless replaced).
  using LinkOpener = std::function<void(const QUrl&)>;
  static LinkOpener SetLinkOpener(LinkOpener opener);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class PageBrowser;
  void BuildActions();
  void BuildPanel();
  void ShowPage(std::shared_ptr<const RenderedPage> page, const std::string& anchor, int position);
  // Adds the current page's next part to the view; false when all are in.
  bool AppendPart();
  void LoadWholePage();
  // Adds the remaining parts a few at a time while the event loop runs.
  void ScheduleRest();
  void ShowMessage(const QString& text);
  void FillPanel();
  void FillContents(const std::vector<ContentsEntry>& entries);
  void StartBackgroundWork();
  void StopBackgroundWork();
  void IdentifierKnown(const std::string& id, bool restore);
  void RestoreMemory();
  void UpdateActions();
  void RefreshRecentMenu();
  void ShowBookInformation();
  void OpenExtraction();
  void ChooseAndOpen();
  void ChooseAndSaveEpub();
  void ApplyZoom();
  void ScrollToPosition(int position);
  QString SettingsGroup() const;

  std::unique_ptr<BookView> book_;
  QString path_;
  std::string identifier_;
  std::string encoding_;
  std::shared_ptr<const RenderedPage> current_;
  ReadingPlace place_;
  std::vector<ReadingPlace> back_, forward_;
  size_t loadedParts_ = 0;
  // Counts the pages shown; a part scheduled for another page is dropped.
  uint64_t generation_ = 0;
  int zoom_ = 0;
  bool contentsReady_ = false;
  QString lastFind_;

  QSplitter* splitter_ = nullptr;
  QWidget* panel_ = nullptr;
  QLabel* cover_ = nullptr;
  QLabel* details_ = nullptr;
  QTreeWidget* contents_ = nullptr;
  QLabel* message_ = nullptr;
  PageBrowser* view_ = nullptr;
  QWidget* findBar_ = nullptr;
  QLineEdit* findField_ = nullptr;
  QMenu* recentMenu_ = nullptr;
  QActionGroup* encodings_ = nullptr;

  // Work over the whole book, on a BookView of its own.
  std::thread worker_;
  std::shared_ptr<std::atomic<bool>> cancel_;
};

}  // namespace quarvel::app
