// SPDX-License-Identifier: MIT
#include "app/reading/ReadingWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "app/Actions.h"
#include "app/Application.h"
#include "app/ExtractWindow.h"
#include "app/device/SendDialog.h"
#include "app/library/LibraryWindow.h"
#include "app/reading/PageAccessible.h"
#include "app/reading/ReadingDialogs.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "book/Encoding.h"
#include "book/Uri.h"
#include "frontend/Messages.h"
#include "reader/BookFileNames.h"

namespace quarvel::app {

namespace {

// A notice as a sentence of the window: "This page is encrypted; ... shown."
QString Sentence(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text + u'.';
}

constexpr int kMinZoom = -5;
constexpr int kMaxZoom = 10;
constexpr int kPanelWidth = 260;
constexpr int kDefaultWidth = 1000, kDefaultHeight = 720;

QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

ReadingWindow::LinkOpener& CurrentLinkOpener() {
  static ReadingWindow::LinkOpener opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return opener;
}

QSettings Memory() {
  return QSettings(QString::fromLatin1(ReadingSession::kSettingsOrganization),
                   QString::fromLatin1(ReadingSession::kSettingsApplication));
}

}  // namespace

ReadingWindow::LinkOpener ReadingWindow::SetLinkOpener(LinkOpener opener) {
  LinkOpener previous = CurrentLinkOpener();
  CurrentLinkOpener() = opener ? std::move(opener) : [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return previous;
}

std::optional<QString> ReadingProblem(const QString& path) { return ReadingSession::Problem(path); }

ReadingWindow* OpenReadingWindow(const QString& path) {
  auto* window = new ReadingWindow;
  window->setAttribute(Qt::WA_DeleteOnClose);
  // A book that cannot be read leaves no empty window behind: the box says
  // why.
  if (!path.isEmpty() && !window->OpenBook(path)) {
    delete window;
    return nullptr;
  }
  window->show();
  return window;
}

// --- The window ---------------------------------------------------------------------------

ReadingWindow::ReadingWindow() : session_(std::make_unique<ReadingSession>(this)) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(QStringLiteral("Quarvel"));
  setObjectName(QStringLiteral("ReadingWindow"));
  setAcceptDrops(true);
  settings_ = ReadingSettings::Load();

  session_->events.contentsReady = [this] {
    Guarded([this] {
      FillContents();
      UpdatePosition();
    });
  };
  session_->events.identifierKnown = [this] { Guarded([this] { IdentifierKnown(); }); };
  session_->events.found = [this](const std::vector<FindHit>& hits) { Guarded([&] { AddFound(hits); }); };
  session_->events.findProgress = [this](const FindState& state) { Guarded([&] { FindProgress(state); }); };
  session_->events.recentChanged = [this] { RefreshRecentMenu(); };

  InstallPageAccessibility();
  view_ = new app::PageView(this);
  view_->viewport()->setAcceptDrops(false);
  view_->setAcceptDrops(false);
  view_->placeChanged = [this] { UpdatePosition(); };
  view_->keyFilter = [this](QKeyEvent* event) {
    bool taken = false;
    Guarded([&] { taken = PageKey(event); });
    return taken;
  };
  connect(view_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { Guarded([&] { FollowLink(url); }); });
  // A link's address shows while the pointer is on it; the position beside
  // it stays.
  connect(view_, qOverload<const QUrl&>(&QTextBrowser::highlighted), this, [this](const QUrl& url) {
    if (url.isEmpty() || url.scheme() == QLatin1String(kPageScheme))
      statusBar()->clearMessage();
    else
      statusBar()->showMessage(url.toString());
  });

  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("MessageArea"));
  message_->setAccessibleName(QStringLiteral("Message"));
  message_->setWordWrap(true);
  message_->setTextFormat(Qt::PlainText);
  message_->setFrameShape(QFrame::StyledPanel);
  message_->setMargin(6);
  message_->setBackgroundRole(QPalette::ToolTipBase);
  message_->setForegroundRole(QPalette::ToolTipText);
  message_->setAutoFillBackground(true);
  message_->hide();

  BuildFindBar();

  auto* reading = new QWidget(this);
  auto* readingLayout = new QVBoxLayout(reading);
  readingLayout->setContentsMargins(0, 0, 0, 0);
  readingLayout->setSpacing(0);
  readingLayout->addWidget(message_);
  readingLayout->addWidget(view_, 1);
  readingLayout->addWidget(findBar_);

  BuildPanel();
  splitter_ = new QSplitter(this);
  splitter_->setObjectName(QStringLiteral("Splitter"));
  splitter_->addWidget(panel_);
  splitter_->addWidget(reading);
  splitter_->setStretchFactor(1, 1);
  splitter_->setCollapsible(1, false);
  setCentralWidget(splitter_);

  position_ = new QLabel(this);
  position_->setObjectName(QStringLiteral("Position"));
  position_->setAccessibleName(QStringLiteral("Position in the book"));
  statusBar()->addPermanentWidget(position_, 1);

  BuildActions();
  // The size and the panel as they were left; a first window gets the size
  // of a page and its panel.
  const QSettings memory = Memory();
  resize(memory.value(QStringLiteral("window/size"), QSize(kDefaultWidth, kDefaultHeight)).toSize());
  panelWanted_ = memory.value(QStringLiteral("window/panel"), true).toBool();
  splitter_->setSizes({kPanelWidth, width() - kPanelWidth});
  ActionNamed(QStringLiteral("contents"))->setChecked(panelWanted_);
  UpdatePanelForWidth();
  ApplyLook();
  UpdateActions();
  view_->setFocus();
}

ReadingWindow::~ReadingWindow() = default;

void ReadingWindow::BuildActions() {
  const auto make = [this](const char* name, const QString& text, std::function<void()> f,
                           QList<QKeySequence> keys = {}) { return AddAction(this, name, text, std::move(f), keys); };
  const auto standard = [](QKeySequence::StandardKey key) { return QKeySequence::keyBindings(key); };

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("fileMenu"));
  file->addAction(make(
      "open", QStringLiteral("&Open…"), [this] { ChooseAndOpen(); }, standard(QKeySequence::Open)));
  file->addAction(make("openLibrary", QStringLiteral("Open &Library…"), [] { OpenLibraryWindow(); },
                       {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)}));
  recentMenu_ = file->addMenu(QStringLiteral("Open &Recent"));
  recentMenu_->setObjectName(QStringLiteral("recent"));
  // Every window shows the list as it is now, without the books that are gone.
  connect(recentMenu_, &QMenu::aboutToShow, this, [this] { RefreshRecentMenu(); });
  file->addSeparator();
  file->addAction(make("saveEpub", QStringLiteral("Save as &EPUB…"), [this] { ChooseAndSaveEpub(); },
                       {QKeySequence(Qt::CTRL | Qt::Key_E)}));
  file->addAction(make("extract", QStringLiteral("E&xtract…"), [this] { ChooseAndExtract(); }));
  file->addAction(make("sendToDevice", QStringLiteral("Send to &Device…"), [this] {
    if (HasBook()) OpenSendDialog(this, {BookPath()});
  }));
  file->addAction(make("info", QStringLiteral("Book &Information"), [this] { ShowBookInformation(); },
                       {QKeySequence(Qt::CTRL | Qt::Key_I)}));
  file->addAction(make(
      "print", QStringLiteral("&Print…"), [this] { ChooseAndPrint(); }, standard(QKeySequence::Print)));
  file->addSeparator();
  file->addAction(make(
      "close", QStringLiteral("&Close"), [this] { close(); }, standard(QKeySequence::Close)));
  file->addAction(make(
      "quit", QStringLiteral("&Quit"), [] { QApplication::closeAllWindows(); }, standard(QKeySequence::Quit)));

  QMenu* go = menuBar()->addMenu(QStringLiteral("&Go"));
  go->addAction(make(
      "back", QStringLiteral("&Back"), [this] { Back(); }, standard(QKeySequence::Back)));
  go->addAction(make(
      "forward", QStringLiteral("&Forward"), [this] { Forward(); }, standard(QKeySequence::Forward)));
  go->addSeparator();
  go->addAction(make("previousPage", QStringLiteral("&Previous Page"), [this] { PreviousPage(); },
                     {QKeySequence(Qt::CTRL | Qt::Key_PageUp)}));
  go->addAction(make("nextPage", QStringLiteral("&Next Page"), [this] { NextPage(); },
                     {QKeySequence(Qt::CTRL | Qt::Key_PageDown)}));
  go->addAction(make("start", QStringLiteral("&Start of the Book"), [this] { GoToStart(); },
                     {QKeySequence(Qt::CTRL | Qt::Key_Home)}));
  go->addAction(
      make("end", QStringLiteral("&End of the Book"), [this] { GoToEnd(); }, {QKeySequence(Qt::CTRL | Qt::Key_End)}));
  go->addAction(make("goTo", QStringLiteral("&Go To…"), [this] { ShowGoTo(); }, {QKeySequence(Qt::CTRL | Qt::Key_L)}));
  go->addSeparator();
  go->addAction(make(
      "find", QStringLiteral("&Find…"), [this] { ShowFindBar(); }, standard(QKeySequence::Find)));
  go->addAction(make(
      "findNext", QStringLiteral("Find &Next"),
      [this] {
        if (findField_->text().isEmpty()) return ShowFindBar();
        Find(findField_->text());
      },
      standard(QKeySequence::FindNext)));
  go->addAction(make(
      "findPrevious", QStringLiteral("Find Pre&vious"),
      [this] {
        if (findField_->text().isEmpty()) return ShowFindBar();
        Find(findField_->text(), true);
      },
      standard(QKeySequence::FindPrevious)));
  go->addSeparator();
  go->addAction(make("addBookmark", QStringLiteral("&Add Bookmark"),
                     [this] {
                       if (const auto index = AddBookmark())
                         bookmarks_->editItem(bookmarks_->item(static_cast<int>(*index)));
                     },
                     {QKeySequence(Qt::CTRL | Qt::Key_D)}));
  go->addAction(make("switchFocus", QStringLiteral("S&witch Between Panel and Page"), [this] { ToggleFocus(); },
                     {QKeySequence(Qt::Key_F6)}));

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  QAction* contents = make("contents", QStringLiteral("&Side Panel"), [] {}, {QKeySequence(Qt::Key_F9)});
  contents->setCheckable(true);
  contents->setChecked(true);
  connect(contents, &QAction::toggled, this, [this](bool on) { SetPanelShown(on); });
  view->addAction(contents);
  QAction* full = make("fullScreen", QStringLiteral("&Full Screen"), [] {}, {QKeySequence(Qt::Key_F11)});
  full->setCheckable(true);
  connect(full, &QAction::toggled, this, [this](bool on) { SetFullScreen(on); });
  view->addAction(full);
  QAction* paged = make("paged", QStringLiteral("&Paged"), [] {});
  paged->setCheckable(true);
  paged->setChecked(settings_.paged);
  connect(paged, &QAction::toggled, this, [this](bool on) {
    ReadingSettings s = settings_;
    s.paged = on;
    SetSettings(s);
  });
  view->addAction(paged);
  view->addSeparator();
  QList<QKeySequence> zoomIn = standard(QKeySequence::ZoomIn);
  zoomIn << QKeySequence(Qt::CTRL | Qt::Key_Equal);
  view->addAction(make(
      "zoomIn", QStringLiteral("Zoom &In"), [this] { SetZoom(zoom_ + 1); }, zoomIn));
  view->addAction(make(
      "zoomOut", QStringLiteral("Zoom &Out"), [this] { SetZoom(zoom_ - 1); }, standard(QKeySequence::ZoomOut)));
  view->addAction(
      make("zoomReset", QStringLiteral("&Normal Size"), [this] { SetZoom(0); }, {QKeySequence(Qt::CTRL | Qt::Key_0)}));
  view->addSeparator();
  view->addAction(make("settings", QStringLiteral("&Reading Settings…"), [this] { OpenSettings(); },
                       {QKeySequence(Qt::CTRL | Qt::Key_Comma)}));
  QMenu* themes = view->addMenu(QStringLiteral("Page &Theme"));
  auto* themeGroup = new QActionGroup(this);
  for (PageTheme theme : {PageTheme::Desktop, PageTheme::Light, PageTheme::Sepia, PageTheme::Dark}) {
    static const char* const kLabels[] = {"Follow the &Desktop", "&Light", "&Sepia", "D&ark"};
    auto* action = new QAction(QString::fromLatin1(kLabels[static_cast<int>(theme)]), themeGroup);
    action->setObjectName(QStringLiteral("theme:") + QString::fromLatin1(ThemeName(theme)));
    action->setCheckable(true);
    action->setChecked(settings_.theme == theme);
    connect(action, &QAction::triggered, this, [this, theme] {
      Guarded([&] {
        ReadingSettings s = settings_;
        s.theme = theme;
        SetSettings(s);
      });
    });
    themes->addAction(action);
  }
  QMenu* encodingMenu = view->addMenu(QStringLiteral("Text &Encoding"));
  encodingMenu->setObjectName(QStringLiteral("encodingMenu"));
  encodings_ = new QActionGroup(this);
  encodings_->setExclusive(true);
  for (const book::EncodingChoice& choice : book::EncodingChoices()) {
    auto* action = new QAction(QString::fromUtf8(choice.label), encodings_);
    action->setCheckable(true);
    action->setData(QString::fromLatin1(choice.name));
    action->setChecked(!*choice.name);
    action->setObjectName(QStringLiteral("encoding:") + QString::fromLatin1(choice.name));
    encodingMenu->addAction(action);
    if (!*choice.name) encodingMenu->addSeparator();
  }
  connect(encodings_, &QActionGroup::triggered, this,
          [this](QAction* a) { Guarded([&] { SetEncoding(a->data().toString().toStdString()); }); });

  QToolBar* bar = addToolBar(QStringLiteral("Reading"));
  bar->setObjectName(QStringLiteral("toolbar"));
  for (const char* name : {"back", "forward", "previousPage", "nextPage", "contents", "find", "addBookmark", "zoomOut",
                           "zoomIn", "settings", "saveEpub"}) {
    if (std::string_view(name) == "contents" || std::string_view(name) == "zoomOut") bar->addSeparator();
    bar->addAction(ActionNamed(QString::fromLatin1(name)));
  }
  ActionNamed(QStringLiteral("addBookmark"))->setIconText(QStringLiteral("Bookmark"));
  ActionNamed(QStringLiteral("contents"))->setIconText(QStringLiteral("Panel"));
  ActionNamed(QStringLiteral("settings"))->setIconText(QStringLiteral("Settings"));
  const std::pair<const char*, QStyle::StandardPixmap> icons[] = {
      {"back", QStyle::SP_ArrowBack},
      {"forward", QStyle::SP_ArrowForward},
      {"previousPage", QStyle::SP_ArrowUp},
      {"nextPage", QStyle::SP_ArrowDown},
      {"open", QStyle::SP_DialogOpenButton},
      {"saveEpub", QStyle::SP_DialogSaveButton},
      {"info", QStyle::SP_MessageBoxInformation},
  };
  for (const auto& [name, pixmap] : icons)
    ActionNamed(QString::fromLatin1(name))->setIcon(style()->standardIcon(pixmap));
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  RefreshRecentMenu();
}

QAction* ReadingWindow::ActionNamed(const QString& objectName) const {
  return findChild<QAction*>(objectName, Qt::FindDirectChildrenOnly);
}

void ReadingWindow::UpdateActions() {
  const bool has = HasBook();
  const std::optional<size_t> found = has ? Book()->IndexOf(entry_) : std::nullopt;
  // A page outside the reading order (an encrypted one a link led to)
  // counts as standing before its first page.
  const bool inOrder = found.has_value();
  const size_t index = found.value_or(0);
  const size_t count = has ? Book()->ReadingOrder().size() : 0;
  const auto enable = [this](const char* name, bool on) { ActionNamed(QString::fromLatin1(name))->setEnabled(on); };
  enable("back", !back_.empty());
  enable("forward", !forward_.empty());
  enable("previousPage", has && (!inOrder || index > 0));
  enable("nextPage", has && (!inOrder || index + 1 < count));
  for (const char* name : {"saveEpub", "extract", "sendToDevice", "info", "find", "findNext", "findPrevious"})
    enable(name, has);
  for (const char* name : {"print", "start", "end", "goTo", "addBookmark"}) enable(name, has);
  encodings_->setEnabled(has);
}

// The position stays in the status bar, beside what a link shows: a share
// of the book's text, and the section with its page in the reading order.
void ReadingWindow::UpdatePosition() {
  if (!HasBook() || !view_->Page()) {
    position_->clear();
    return;
  }
  const std::optional<size_t> at = Book()->IndexOf(entry_);
  QString where = QStringLiteral("%1%").arg(std::floor(Percent()), 0, 'f', 0);
  const std::optional<size_t> section = CurrentSection();
  QString label;
  if (section) label = FromUtf8(session_->Contents()[*section].label);
  if (label.isEmpty()) label = FromUtf8(view_->Page()->label);
  if (!label.isEmpty()) where += QStringLiteral(" · ") + label;
  if (at) where += QStringLiteral(" · page %1 of %2").arg(*at + 1).arg(Book()->ReadingOrder().size());
  position_->setText(where);
  position_->setToolTip(where);
  if (section && *section < contentsItems_.size() && contents_->currentItem() != contentsItems_[*section]) {
    const QSignalBlocker block(contents_);
    contents_->setCurrentItem(contentsItems_[*section]);
    contents_->scrollToItem(contentsItems_[*section]);
  }
  ShowNotice();
}

double ReadingWindow::Percent() const {
  if (!HasBook() || !view_->Page()) return 0;
  const std::vector<int64_t>& weights = Book()->Weights();
  // A page outside the reading order stands before its first page.
  const std::optional<size_t> in = Book()->IndexOf(entry_);
  if (!in) return 0;
  const size_t at = *in;
  const double total = static_cast<double>(std::accumulate(weights.begin(), weights.end(), int64_t{0}));
  const double before = static_cast<double>(std::accumulate(weights.begin(), weights.begin() + at, int64_t{0}));
  // The share of this page before the place: of its characters laid out so
  // far, and of its parts so far.
  const RenderedPage& page = *view_->Page();
  size_t shown = 0, all = 0;
  for (size_t i = 0; i < page.parts.size(); ++i) {
    all += page.parts[i].size();
    if (i < view_->PartsShown()) shown += page.parts[i].size();
  }
  const int characters = std::max(1, view_->document()->characterCount() - 1);
  double within = std::min(1.0, static_cast<double>(view_->Place()) / characters);
  if (all > 0) within *= static_cast<double>(shown) / static_cast<double>(all);
  if (view_->AtEnd() && view_->Complete() && view_->Place() > 0) within = 1;
  return total > 0 ? 100.0 * (before + within * static_cast<double>(weights[at])) / total : 0;
}

std::optional<size_t> ReadingWindow::CurrentSection() const {
  if (!HasBook()) return std::nullopt;
  const std::optional<size_t> at = Book()->IndexOf(entry_);
  if (!at) return std::nullopt;
  const int place = view_->Place();
  std::optional<size_t> best;
  std::pair<size_t, int> bestKey{0, -1};
  const std::vector<ContentsEntry>& contents = session_->Contents();
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::optional<size_t> chapter = Book()->IndexOf(contents[i].entry);
    if (!chapter || *chapter > *at) continue;
    int position = 0;
    if (*chapter == *at && !contents[i].anchor.empty()) {
      position = view_->PositionOf(contents[i].anchor);
      if (position < 0 || position > place) continue;
    }
    const std::pair<size_t, int> key{*chapter, position};
    if (!best || key >= bestKey) {
      best = i;
      bestKey = key;
    }
  }
  return best;
}

// --- Opening -------------------------------------------------------------------------------

bool ReadingWindow::OpenBook(const QString& path) {
  if (HasBook()) SaveMemory();
  if (const std::optional<QString> problem = session_->Open(path)) {
    if (!HasBook()) ShowMessage(*problem);
    // A book that is gone leaves Open Recent.
    if (!QFileInfo::exists(path)) ReadingSession::ForgetRecent(QFileInfo(path).absoluteFilePath());
    ShowMessageBox(TMessageKind::Error, *problem);
    return false;
  }
  back_.clear();
  forward_.clear();
  pendingFind_.reset();
  entry_ = 0;
  message_->hide();
  view_->SetBook(Book());
  for (QAction* a : encodings_->actions())
    a->setChecked(book::CanonicalEncoding(a->data().toString().toStdString()) == Encoding() ||
                  (Encoding().empty() && a->data().toString().isEmpty()));
  found_->clear();
  findStatus_->clear();
  zoom_ = std::clamp(session_->RememberedZoom(), kMinZoom, kMaxZoom);
  ApplyLook();
  FillPanel();
  RestoreMemory();
  if (!view_->Page() || entry_ == 0) GoTo(Book()->ReadingOrder().front(), {}, false);
  UpdateActions();
  return true;
}

void ReadingWindow::RestoreMemory() {
  const std::optional<ReadingPlace> place = session_->RememberedPlace();
  if (place) ShowPage(Book()->Page(place->entry), {}, place->position);
}

// A book met before under another name: what is remembered of it is taken
// up, unless the reader has moved on already.
void ReadingWindow::IdentifierKnown() {
  FillBookmarks();
  if (!back_.empty() || entry_ != Book()->ReadingOrder().front() || view_->Place() != 0) return;
  if (!session_->RememberedPlace()) return;
  const std::string encoding = session_->RememberedEncoding();
  if (encoding != Encoding()) {
    try {
      SetEncoding(encoding);
    } catch (const EQuarvelError& e) {
      // An encoding this system no longer reads: the pages' own.
      if (e.Cause() != ErrorCause::UnknownEncoding) throw;
    }
  }
  zoom_ = std::clamp(session_->RememberedZoom(), kMinZoom, kMaxZoom);
  ApplyLook();
  RestoreMemory();
}

void ReadingWindow::SaveMemory() {
  if (!HasBook() || !view_->Page()) return;
  session_->Remember(Place(), zoom_);
}

void ReadingWindow::RefreshRecentMenu() {
  recentMenu_->clear();
  QStringList recent = ReadingSession::RecentBooks();
  for (const QString& path : QStringList(recent))
    if (!QFileInfo::exists(path)) {
      recent.removeAll(path);
      ReadingSession::ForgetRecent(path);
      return;  // forgetting refreshes every window's menu again
    }
  for (const QString& path : recent) {
    QAction* action = recentMenu_->addAction(QFileInfo(path).fileName());
    action->setToolTip(path);
    action->setStatusTip(path);
    connect(action, &QAction::triggered, this, [this, path] {
      Guarded([&] {
        if (HasBook())
          OpenReadingWindow(path);
        else
          OpenBook(path);
      });
    });
  }
  recentMenu_->setEnabled(!recent.isEmpty());
}

void ReadingWindow::ChooseAndOpen() {
  const QString dir = BookPath().isEmpty() ? QString() : QFileInfo(BookPath()).absolutePath();
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open a Book"), dir,
                                                    QStringLiteral("RB books (*.rb *.RB);;All files (*)"));
  if (path.isEmpty()) return;
  if (HasBook())
    OpenReadingWindow(path);
  else
    OpenBook(path);
}

void ReadingWindow::closeEvent(QCloseEvent* event) {
  Guarded([this] { SaveMemory(); });
  QSettings memory = Memory();
  if (!isFullScreen()) memory.setValue(QStringLiteral("window/size"), normalGeometry().size());
  memory.setValue(QStringLiteral("window/panel"), panelWanted_);
  QMainWindow::closeEvent(event);
}

void ReadingWindow::dragEnterEvent(QDragEnterEvent* event) {
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) return event->acceptProposedAction();
}

void ReadingWindow::dropEvent(QDropEvent* event) {
  QStringList files;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  if (files.isEmpty()) return;
  event->acceptProposedAction();
  Guarded([&] {
    for (const QString& file : files) {
      if (!HasBook())
        OpenBook(file);
      else
        OpenReadingWindow(file);
    }
  });
}

void ReadingWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  UpdatePanelForWidth();
}

void ReadingWindow::UpdatePanelForWidth() {
  // A narrow window gives its width to the page; the panel comes back when
  // there is room, as the reader left it.
  const bool room = width() >= kPanelCollapseWidth;
  panel_->setVisible(panelWanted_ && room);
}

void ReadingWindow::SetPanelShown(bool shown) {
  panelWanted_ = shown;
  panel_->setVisible(shown);
  if (!shown && panel_->isAncestorOf(QApplication::focusWidget())) view_->setFocus();
}

void ReadingWindow::SetFullScreen(bool on) {
  if (on == isFullScreen()) return;
  if (on)
    showFullScreen();
  else
    showNormal();
  if (QAction* a = ActionNamed(QStringLiteral("fullScreen")); a->isChecked() != on) a->setChecked(on);
}

void ReadingWindow::ToggleFocus() {
  if (view_->hasFocus()) {
    if (!panel_->isVisible()) SetPanelShown(true);
    tabs_->currentWidget()->setFocus();
  } else {
    view_->setFocus();
  }
}

// --- Pages -----------------------------------------------------------------------------------

void ReadingWindow::ShowMessage(const QString& text) {
  if (message_->text() != text) message_->setText(text);
  message_->setVisible(!text.isEmpty());
}

// What the reader is told of a page that does not show as its book has it.
void ReadingWindow::ShowNotice() {
  const RenderedPage* page = CurrentPage();
  if (!page) return ShowMessage({});
  // The page shows nothing to read: no text, no picture.
  const bool blank = view_->Complete() && view_->Text().trimmed().isEmpty();
  switch (page->state) {
    case book::ChapterState::Damaged:
      return ShowMessage(blank ? QStringLiteral("This page could not be read (%1).").arg(FromUtf8(page->notice))
                               : QStringLiteral("Part of this page could not be read (%1); what could be read is "
                                                "shown.")
                                     .arg(FromUtf8(page->notice)));
    case book::ChapterState::TooLarge:
    case book::ChapterState::Encrypted:
      return ShowMessage(Sentence(FromUtf8(page->notice)));
    case book::ChapterState::Whole:
      break;
  }
  const size_t leftOut = page->picturesLeftOut;
  const int over = view_->PicturesOverBudget();
  QString text;
  if (leftOut > 0)
    text = leftOut == 1 ? QStringLiteral("A picture of this page cannot be shown: it is damaged, missing or too large.")
                        : QStringLiteral(
                              "%1 pictures of this page cannot be shown: they are damaged, missing or too "
                              "large.")
                              .arg(leftOut);
  if (over > 0)
    text +=
        (text.isEmpty() ? QString() : QStringLiteral(" ")) +
        QStringLiteral("%1 of its pictures are not shown: together they are more than a page shows at once.").arg(over);
  ShowMessage(text);
}

ReadingPlace ReadingWindow::Place() const { return {entry_, view_->Page() ? view_->Place() : 0}; }

void ReadingWindow::ShowPage(std::shared_ptr<const RenderedPage> page, const std::string& anchor, int position) {
  entry_ = page->entry;
  view_->Show(std::move(page), position, anchor);
  UpdateActions();
  UpdatePosition();
}

void ReadingWindow::Record() {
  if (!view_->Page()) return;
  back_.push_back(Place());
  forward_.clear();
}

void ReadingWindow::GoTo(int32_t entry, const std::string& anchor, bool record) {
  if (!HasBook()) return;
  if (record) Record();
  std::string id = anchor;
  std::shared_ptr<const RenderedPage> page = Book()->Page(entry);
  if (!id.empty() && !page->idPart.count(id)) {
    // A fragment as written in a link, else an id of the page already.
    auto it = page->ids.find(id);
    if (it == page->ids.end()) it = page->ids.find(book::PercentDecode(id));
    if (it != page->ids.end()) id = it->second;
  }
  ShowPage(std::move(page), id, 0);
}

void ReadingWindow::GoToPercent(double percent) {
  if (!HasBook()) return;
  const std::vector<int64_t>& weights = Book()->Weights();
  const double total = static_cast<double>(std::accumulate(weights.begin(), weights.end(), int64_t{0}));
  double target = std::clamp(percent, 0.0, 100.0) / 100.0 * total;
  size_t at = 0;
  while (at + 1 < weights.size() && target >= static_cast<double>(weights[at]))
    target -= static_cast<double>(weights[at++]);
  const double within = std::min(1.0, target / static_cast<double>(weights[at]));
  Record();
  ShowPage(Book()->Page(Book()->ReadingOrder()[at]), {}, 0);
  if (within > 0) {
    view_->LoadWhole();
    view_->ScrollToPosition(static_cast<int>(within * (view_->document()->characterCount() - 1)));
  }
}

void ReadingWindow::GoToStart() {
  if (!HasBook()) return;
  Record();
  ShowPage(Book()->Page(Book()->ReadingOrder().front()), {}, 0);
}

void ReadingWindow::GoToEnd() {
  if (!HasBook()) return;
  Record();
  ShowPage(Book()->Page(Book()->ReadingOrder().back()), {}, 0);
  view_->ScrollToEnd();
}

void ReadingWindow::FollowLink(const QUrl& url) {
  if (url.scheme() == QLatin1String(kPageScheme)) {
    bool ok = false;
    const int32_t entry = url.path().toInt(&ok);
    if (ok) GoTo(entry, url.fragment(QUrl::FullyDecoded).toStdString());
    return;
  }
  static const QStringList kExternal = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
                                        QStringLiteral("ftp")};
  if (kExternal.contains(url.scheme().toLower())) CurrentLinkOpener()(url);
}

void ReadingWindow::NextPage() {
  if (!HasBook()) return;
  const auto at = Book()->IndexOf(entry_);
  const size_t next = at ? *at + 1 : 0;
  if (next < Book()->ReadingOrder().size()) ShowPage(Book()->Page(Book()->ReadingOrder()[next]), {}, 0);
}

void ReadingWindow::PreviousPage() {
  if (!HasBook()) return;
  const auto at = Book()->IndexOf(entry_);
  if (at && *at > 0) ShowPage(Book()->Page(Book()->ReadingOrder()[*at - 1]), {}, 0);
  if (!at) ShowPage(Book()->Page(Book()->ReadingOrder().front()), {}, 0);
}

void ReadingWindow::ScrollDown() {
  if (view_->ScreenDown() || !HasBook()) return;
  const auto at = Book()->IndexOf(entry_);
  if (!at || *at + 1 < Book()->ReadingOrder().size()) NextPage();
}

void ReadingWindow::ScrollUp() {
  if (view_->ScreenUp() || !HasBook()) return;
  const auto at = Book()->IndexOf(entry_);
  if (at && *at > 0) {
    PreviousPage();
    // The previous page is read from its end.
    view_->ScrollToEnd();
  }
}

bool ReadingWindow::PageKey(QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  const bool plain = (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier;
  const bool shift = modifiers & Qt::ShiftModifier;
  switch (event->key()) {
    case Qt::Key_PageDown:
      if (!plain) return false;
      ScrollDown();
      return true;
    case Qt::Key_PageUp:
      if (!plain) return false;
      ScrollUp();
      return true;
    case Qt::Key_Space:
      if (!plain) return false;
      shift ? ScrollUp() : ScrollDown();
      return true;
    case Qt::Key_Home:
    case Qt::Key_End:
      if (modifiers != Qt::ControlModifier) return false;
      event->key() == Qt::Key_Home ? GoToStart() : GoToEnd();
      return true;
    case Qt::Key_Escape:
      if (!isFullScreen()) return false;
      SetFullScreen(false);
      return true;
    default:
      return false;
  }
}

void ReadingWindow::Back() {
  if (back_.empty() || !HasBook()) return;
  forward_.push_back(Place());
  const ReadingPlace place = back_.back();
  back_.pop_back();
  ShowPage(Book()->Page(place.entry), {}, place.position);
}

void ReadingWindow::Forward() {
  if (forward_.empty() || !HasBook()) return;
  back_.push_back(Place());
  const ReadingPlace place = forward_.back();
  forward_.pop_back();
  ShowPage(Book()->Page(place.entry), {}, place.position);
}

void ReadingWindow::ApplyLook() { view_->SetLook(LookFor(settings_, zoom_)); }

void ReadingWindow::SetZoom(int steps) {
  zoom_ = std::clamp(steps, kMinZoom, kMaxZoom);
  ApplyLook();
}

void ReadingWindow::SetSettings(const ReadingSettings& settings) {
  if (settings == settings_) return;
  settings_ = settings;
  settings_.Save();
  ApplyLook();
  if (QAction* paged = ActionNamed(QStringLiteral("paged")); paged->isChecked() != settings_.paged) {
    const QSignalBlocker block(paged);
    paged->setChecked(settings_.paged);
  }
  if (QAction* theme = findChild<QAction*>(QStringLiteral("theme:") + QString::fromLatin1(ThemeName(settings_.theme))))
    theme->setChecked(true);
}

void ReadingWindow::OpenSettings() {
  ReadingSettingsDialog dialog(this, settings_, [this](const ReadingSettings& s) { Guarded([&] { SetSettings(s); }); });
  dialog.exec();
}

void ReadingWindow::SetEncoding(const std::string& encoding) {
  if (!HasBook()) return;
  const ReadingPlace place = Place();
  session_->SetEncoding(encoding);
  for (QAction* a : encodings_->actions()) {
    const std::string name = a->data().toString().toStdString();
    a->setChecked(name.empty() ? Encoding().empty() : book::CanonicalEncoding(name) == Encoding());
  }
  // The same place, read again: the text, the details and the contents; a
  // search is made again in the new text.
  view_->SetBook(Book());
  found_->clear();
  findStatus_->clear();
  pendingFind_.reset();
  FillPanel();
  if (place.entry && Book()->IndexOf(place.entry)) ShowPage(Book()->Page(place.entry), {}, place.position);
}

// --- The book as a whole ----------------------------------------------------------------------

void ReadingWindow::SaveAsEpub(const QString& output) {
  if (!HasBook()) return;
  statusBar()->showMessage(QStringLiteral("Writing %1…").arg(output));
  session_->SaveAsEpub(output, [this, output](const EpubOutcome& outcome) {
    if (outcome.error) {
      statusBar()->clearMessage();
      ShowMessageBox(
          TMessageKind::Error,
          QStringLiteral("Cannot save \"%1\": %2").arg(FromUtf8(frontend::Shown(PathBytes(output))), *outcome.error));
      return;
    }
    statusBar()->showMessage(QStringLiteral("EPUB written: %1").arg(output));
    if (!outcome.warnings.empty()) ShowEpubWarnings(this, output, outcome.warnings);
  });
}

void ReadingWindow::ChooseAndSaveEpub() {
  if (!HasBook()) return;
  const QString suggested = FromUtf8(EpubPathFor(PathBytes(BookPath())));
  const QString output = QFileDialog::getSaveFileName(this, QStringLiteral("Save as EPUB"), suggested,
                                                      QStringLiteral("EPUB books (*.epub)"));
  if (!output.isEmpty()) SaveAsEpub(output);
}

void ReadingWindow::ExtractTo(const QString& directory) {
  if (!HasBook()) return;
  statusBar()->showMessage(QStringLiteral("Extracting into %1…").arg(directory));
  session_->Extract(directory, [this](const QString& outcome, bool ok) {
    statusBar()->clearMessage();
    ShowMessageBox(ok ? TMessageKind::Information : TMessageKind::Error, outcome);
  });
}

void ReadingWindow::ChooseAndExtract() {
  if (!HasBook()) return;
  const QString suggested = FromUtf8(OutputDirectory(PathBytes(BookPath())));
  if (const std::optional<QString> directory = ChooseExtractFolder(this, suggested)) ExtractTo(*directory);
}

void ReadingWindow::PrintPage(QPrinter& printer) {
  if (!HasBook()) return;
  view_->LoadWhole();
  view_->document()->print(&printer);
}

void ReadingWindow::ChooseAndPrint() {
  if (!HasBook()) return;
  QPrinter printer;
  printer.setDocName(windowTitle());
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() == QDialog::Accepted) PrintPage(printer);
}

void ReadingWindow::ShowGoTo() {
  if (!HasBook()) return;
  std::vector<QString> sections;
  for (const ContentsEntry& e : session_->Contents())
    sections.push_back(QString(std::max(0, e.level - 1) * 2, u' ') + FromUtf8(e.label));
  const std::optional<GoToChoice> choice = ChooseGoTo(this, Percent(), sections, CurrentSection());
  if (!choice) return;
  if (choice->section) {
    const ContentsEntry& e = session_->Contents()[*choice->section];
    GoTo(e.entry, e.anchor);
  } else {
    GoToPercent(choice->percent);
  }
  view_->setFocus();
}

void ReadingWindow::ShowBookInformation() {
  if (!HasBook()) return;
  const readers::RbContainer& b = Book()->Container();
  QString text;
  const auto line = [&](const QString& label, const std::string& value) {
    if (!value.empty()) text += label + QStringLiteral(": ") + FromUtf8(frontend::Shown(value)) + u'\n';
  };
  const BookMetadata meta = Book()->Metadata();
  line(QStringLiteral("File"), PathBytes(BookPath()));
  line(QStringLiteral("Title"), meta.title);
  line(QStringLiteral("Author"), meta.author);
  line(QStringLiteral("Publisher"), meta.publisher);
  line(QStringLiteral("Genre"), meta.genre);
  line(QStringLiteral("Date"), meta.date);
  line(QStringLiteral("Generator"), b.Info().generator);
  line(QStringLiteral("ISBN"), b.Info().isbn);
  line(QStringLiteral("Language"), b.Info().language);
  line(QStringLiteral("Copyright"), b.Info().copyright);
  line(QStringLiteral("Identifier"), Identifier());
  line(QStringLiteral("Text encoding"), Encoding().empty() ? std::string("each page's own") : Encoding());
  int encrypted = 0;
  for (int32_t i = 1; i <= b.EntryCount(); ++i) encrypted += b.Encrypted(i) ? 1 : 0;
  text += QStringLiteral("Entries: %1 (%2 pages, %3 in reading order, %4 encrypted)\n")
              .arg(b.EntryCount())
              .arg(b.Pages().size())
              .arg(Book()->ReadingOrder().size())
              .arg(encrypted);
  text += QStringLiteral("Size: %1 bytes\n").arg(Book()->File()->Size());

  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("BookInformation"));
  dialog->setWindowTitle(QStringLiteral("Book Information – Quarvel"));
  auto* layout = new QVBoxLayout(dialog);
  auto* body = new QPlainTextEdit(dialog);
  body->setObjectName(QStringLiteral("InformationText"));
  body->setAccessibleName(QStringLiteral("Book information"));
  body->setReadOnly(true);
  body->setPlainText(text + QStringLiteral("Check: checking…"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(body);
  layout->addWidget(buttons);
  dialog->resize(560, 420);
  // The check reads the whole book: on another thread, the dialog shown at
  // once.
  const QPointer<QPlainTextEdit> shown(body);
  session_->Check([shown, text](const QString& report) {
    if (shown) shown->setPlainText(text + QStringLiteral("Check: ") + report + u'\n');
  });
  dialog->open();
}

}  // namespace quarvel::app
