// SPDX-License-Identifier: MIT
#pragma once
// The reading window: one book open in place (a ReadingSession), a page of
// its reading order at a time set for reading (app/reading/PageView.h), with
// its cover, details, contents, bookmarks and what a search found in a side
// panel; links, pictures, find across the book, zoom, reading settings and a
// choice of text encoding. What a reader leaves (place, zoom, encoding,
// bookmarks) is remembered per book by the session; the reading settings,
// the window's size and the panel for every book.
//
// Pages are shown one entry at a time, each in full: a page turn reads and
// lays out that entry only, and scrolling past the end of a page goes on
// into the next one.
//
// Handlers Qt calls run inside Guarded (app/Application.h).

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/reading/BookView.h"
#include "app/reading/PageView.h"
#include "app/reading/ReadingSession.h"
#include "app/reading/ReadingSettings.h"

class QAction;
class QActionGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPrinter;
class QSplitter;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quarvel::app {

// Why the book at `path` cannot be read, in the plain words the command line
// uses ("PATH: not an RB book: the header is not recognised"); nullopt when
// it can be.
std::optional<QString> ReadingProblem(const QString& path);

// Opens `path` in a new reading window (shown), or shows why it cannot be
// opened and leaves no window behind. Returns the window, or null. An
// empty `path` gives an empty window.
class ReadingWindow;
ReadingWindow* OpenReadingWindow(const QString& path);

// Below this width the side panel gives way to the page.
inline constexpr int kPanelCollapseWidth = 640;

class ReadingWindow : public QMainWindow {
 public:
  ReadingWindow();
  ~ReadingWindow() override;

  // Opens the book at `path` in this window, replacing any book it shows.
  // Returns false, with the reason shown (a message box and, in a window
  // without a book, its message area), when it is no book or cannot be read.
  bool OpenBook(const QString& path);

  // --- What the window shows -----------------------------------------------------
  bool HasBook() const { return session_->HasBook(); }
  BookView* Book() const { return session_->Book(); }
  ReadingSession& Session() const { return *session_; }
  const QString& BookPath() const { return session_->Path(); }
  int32_t CurrentEntry() const { return entry_; }
  const RenderedPage* CurrentPage() const { return view_->Page().get(); }
  ReadingPlace Place() const;
  app::PageView* PageView() const { return view_; }
  QTreeWidget* ContentsTree() const { return contents_; }
  QListWidget* BookmarksList() const { return bookmarks_; }
  QTreeWidget* FoundTree() const { return found_; }
  QTabWidget* PanelTabs() const { return tabs_; }
  QWidget* SidePanel() const { return panel_; }
  QLabel* MessageArea() const { return message_; }
  QLabel* CoverLabel() const { return cover_; }
  QLabel* DetailsLabel() const { return details_; }
  QLineEdit* FindField() const { return findField_; }
  QLabel* FindStatus() const { return findStatus_; }
  // Where the reader is: a share of the book's text and the section.
  QLabel* PositionLabel() const { return position_; }
  // True once every part of the current page is in the view.
  bool PageComplete() const { return view_->Complete(); }
  // True once the contents are in the side panel.
  bool ContentsReady() const { return session_->ContentsReady(); }
  int ZoomSteps() const { return zoom_; }
  // The encoding chosen ("" for each page's own).
  const std::string& Encoding() const { return session_->Encoding(); }
  const std::string& Identifier() const { return session_->Identifier(); }
  const ReadingSettings& Settings() const { return settings_; }
  // The share of the book's text before the place, 0 .. 100.
  double Percent() const;
  // The contents entry of the section the place is in; nullopt before the
  // first.
  std::optional<size_t> CurrentSection() const;

  // --- What the reader does --------------------------------------------------------
  void GoTo(int32_t entry, const std::string& anchor = {}, bool record = true);
  // Goes to `percent` of the book's text.
  void GoToPercent(double percent);
  void GoToStart();
  void GoToEnd();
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
  // Applies and remembers the reading settings.
  void SetSettings(const ReadingSettings& settings);
  // Finds `text` (with the find bar's options) through the book: the first
  // match after the current one or the top of the view, in reading order
  // and round, shown and selected as soon as the search in the background
  // has reached it; every match is listed in the panel. Returns false when
  // there is nothing to find.
  bool Find(const QString& text, bool backward = false);
  void ShowFindBar();
  // Goes to hit `index` of the session's hits.
  void GoToHit(size_t index);
  // Adds a bookmark at the place, named `name` (else by the words there);
  // returns its index.
  std::optional<size_t> AddBookmark(const QString& name = {});
  void GoToBookmark(size_t index);
  // Writes the book as an EPUB at `output` with the encoding chosen, in the
  // background; what it left out is shown when it is done.
  void SaveAsEpub(const QString& output);
  // Extracts the book into `directory`, in the background.
  void ExtractTo(const QString& directory);
  // Prints the page shown.
  void PrintPage(QPrinter& printer);
  void SetPanelShown(bool shown);
  void SetFullScreen(bool on);
  // Remembers the place, zoom and encoding now.
  void SaveMemory();

  QAction* ActionNamed(const QString& objectName) const;

  static constexpr const char* kSettingsOrganization = ReadingSession::kSettingsOrganization;
  static constexpr const char* kSettingsApplication = ReadingSession::kSettingsApplication;

  // Where external links go (QDesktopServices::openUrl unless replaced).
  using LinkOpener = std::function<void(const QUrl&)>;
  static LinkOpener SetLinkOpener(LinkOpener opener);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildActions();
  void BuildPanel();
  void BuildFindBar();
  void ShowPage(std::shared_ptr<const RenderedPage> page, const std::string& anchor, int position);
  void Record();
  void ShowMessage(const QString& text);
  void ShowNotice();
  void FillPanel();
  void FillContents();
  void FillBookmarks();
  void AddFound(const std::vector<FindHit>& hits);
  void FindProgress(const FindState& state);
  bool StepToMatch(bool backward);
  void SelectMatch(size_t ordinal, bool last);
  void MarkHit();
  FindQuery CurrentQuery(const QString& text) const;
  void IdentifierKnown();
  void RestoreMemory();
  void UpdateActions();
  void UpdatePosition();
  void RefreshRecentMenu();
  void ShowBookInformation();
  void ChooseAndExtract();
  void ChooseAndOpen();
  void ChooseAndSaveEpub();
  void ChooseAndPrint();
  void OpenSettings();
  void ShowGoTo();
  void ApplyLook();
  void ToggleFocus();
  void UpdatePanelForWidth();
  bool PageKey(QKeyEvent* event);

  std::unique_ptr<ReadingSession> session_;
  ReadingSettings settings_;
  int32_t entry_ = 0;
  std::vector<ReadingPlace> back_, forward_;
  int zoom_ = 0;
  // A search asked to show the next (or previous) match, which it has not
  // reached yet.
  std::optional<bool> pendingFind_;
  size_t findFrom_ = 0;  // the chapter the search began at
  bool panelWanted_ = true;
  bool restoring_ = false;

  QSplitter* splitter_ = nullptr;
  QWidget* panel_ = nullptr;
  QLabel* cover_ = nullptr;
  QLabel* details_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QTreeWidget* contents_ = nullptr;
  std::vector<QTreeWidgetItem*> contentsItems_;  // by contents entry
  QListWidget* bookmarks_ = nullptr;
  QTreeWidget* found_ = nullptr;
  QLabel* message_ = nullptr;
  app::PageView* view_ = nullptr;
  QWidget* findBar_ = nullptr;
  QLineEdit* findField_ = nullptr;
  QCheckBox* wholeWords_ = nullptr;
  QCheckBox* exactCase_ = nullptr;
  QCheckBox* exactAccents_ = nullptr;
  QLabel* findStatus_ = nullptr;
  QToolButton* findStop_ = nullptr;
  QLabel* position_ = nullptr;
  QMenu* recentMenu_ = nullptr;
  QActionGroup* encodings_ = nullptr;
};

}  // namespace quarvel::app
