// SPDX-License-Identifier: MIT
#include "app/reading/ReadingWindow.h"

#include <sys/resource.h>
#include <unistd.h>
#include <QAbstractTextDocumentLayout>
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
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

#include "app/Actions.h"
#include "app/Application.h"
#include "app/ExtractWindow.h"
#include "app/device/SendDialog.h"
#include "app/library/LibraryWindow.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "book/Encoding.h"
#include "book/Uri.h"
#include "epub/Convert.h"
#include "frontend/Messages.h"
#include "reader/BookFileNames.h"
#include "reader/BookIndex.h"
#include "reader/CheckBook.h"

namespace quarvel::app {

namespace {

// A notice as a sentence of the window: "This page is encrypted; ... shown."
QString Sentence(QString text) {
  // An empty notice has no first character to raise, so the test comes first; such a text comes
  // out as a lone full stop.
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text + u'.';
}

// Zoom steps are exponents of kZoomFactor, so the range runs from 1.15^-5, about half the base
// size, to 1.15^10, about four times it. SetZoom and RestoreMemory both clamp to it.
constexpr int kMinZoom = -5;
constexpr int kMaxZoom = 10;
constexpr double kZoomFactor = 1.15;
constexpr int kRecentBooks = 10;
// In device-independent pixels; FillPanel allows the height half as much again, so a cover fits in
// 180 by 270.
constexpr int kCoverWidth = 180;
// Limits the lines listed in Book Information; the count above them still gives the full number.
constexpr int kProblemsShown = 20;
constexpr int kBackgroundNice = 10;

// What the window adds to the book's stylesheet: a page break of the book
// shows as a rule, in the desktop's colours like everything else.
constexpr char kWindowRules[] = "\nhr.pagebreak { margin: 1em 0; }\n";

// The length is passed along, so a text with a NUL byte in it is not cut short there.
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// One opener is shared by all the windows. It is handed out by reference so that SetLinkOpener can
// replace it, and it is built on the first call, with the desktop's own handler as the start
// value.
ReadingWindow::LinkOpener& CurrentLinkOpener() {
  static ReadingWindow::LinkOpener opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return opener;
}

// QSettings can be neither copied nor moved; returning it straight from its constructor builds it
// in the caller's variable. Keep this a plain return expression, not a named local.
QSettings Memory() {
  return QSettings(QString::fromLatin1(ReadingWindow::kSettingsOrganization),
                   QString::fromLatin1(ReadingWindow::kSettingsApplication));
}

// A settings key for a text of any bytes.
QString KeyFor(const QString& text) { return QString::fromLatin1(text.toUtf8().toHex()); }

// Titles and names from a book go into a rich text label, where a bare "<" or "&" would be read as
// markup.
QString EscapeHtml(const QString& s) { return s.toHtmlEscaped(); }

}  // namespace

// Hands back the opener that was in place, copied before the assignment, so a caller can put it
// back afterwards. An empty opener brings back the desktop's handler.
ReadingWindow::LinkOpener ReadingWindow::SetLinkOpener(LinkOpener opener) {
  LinkOpener previous = CurrentLinkOpener();
  CurrentLinkOpener() = opener ? std::move(opener) : [](const QUrl& url) { QDesktopServices::openUrl(url); };
  return previous;
}

// --- The page view ------------------------------------------------------------------------

PageBrowser::PageBrowser(ReadingWindow& window) : QTextBrowser(&window), window_(window) {
  // With this off the browser does not move to a clicked link by itself; it only emits
  // anchorClicked, and FollowLink decides what becomes of the address.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setAccessibleName(QStringLiteral("Page"));
  setObjectName(QStringLiteral("PageView"));
  setFrameShape(QFrame::NoFrame);
  // Nothing of the page is ever looked up as a file: search paths stay empty.
  setSearchPaths({});
}

// The document calls this while laying out a page. An image address carries the book's entry
// number as its path; an empty variant is returned for a path that is no number, an entry without
// a picture, or bytes Qt cannot decode.
QVariant PageBrowser::loadResource(int type, const QUrl& name) {
  if (type == QTextDocument::ImageResource && name.scheme() == QLatin1String(kImageScheme) && window_.book_) {
    bool ok = false;
    const int32_t entry = name.path().toInt(&ok);
    if (!ok) return {};
    // The shared pointer keeps the bytes alive while QImage decodes them into pixels of its own.
    const std::shared_ptr<const ShownPicture> image = window_.book_->Image(entry);
    if (!image) return {};
    QImage picture;
    if (!picture.loadFromData(reinterpret_cast<const uchar*>(image->bytes.data()),
                              static_cast<int>(image->bytes.size())))
      return {};
    return picture;
  }
  // Nothing else is loaded: a page never reaches files or the network.
  return {};
}

// Page keys go to the window rather than to the base class, since only the window knows of parts
// not yet loaded and of the pages before and after this one.
void PageBrowser::keyPressEvent(QKeyEvent* event) {
  // Shift and the keypad flag are left out of the test: Page Down on the keypad still counts, and
  // Shift+Space gets through to mean a page up. With Ctrl or Alt held the key is passed on.
  const bool plain = (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) == Qt::NoModifier;
  if (plain && (event->key() == Qt::Key_PageDown ||
                (event->key() == Qt::Key_Space && !(event->modifiers() & Qt::ShiftModifier)))) {
    Guarded([&] { window_.ScrollDown(); });
    return;
  }
  if (plain &&
      (event->key() == Qt::Key_PageUp || (event->key() == Qt::Key_Space && (event->modifiers() & Qt::ShiftModifier)))) {
    Guarded([&] { window_.ScrollUp(); });
    return;
  }
  // Arrows, Home, End, copying and the rest keep the browser's usual behaviour.
  QTextBrowser::keyPressEvent(event);
}

// --- The window ---------------------------------------------------------------------------

ReadingWindow::ReadingWindow() {
  // A window made directly belongs to its maker and outlives its closing; OpenReadingWindow turns
  // this on for the windows it makes.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setWindowTitle(QStringLiteral("Quarvel"));
  setObjectName(QStringLiteral("ReadingWindow"));
  setAcceptDrops(true);
  resize(1000, 720);

  view_ = new PageBrowser(*this);
  // The view and its viewport both refuse drops, so a file dropped on the page reaches the
  // window's own dropEvent.
  view_->viewport()->setAcceptDrops(false);
  view_->setAcceptDrops(false);
  connect(view_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { Guarded([&] { FollowLink(url); }); });
  // Qt sends an empty address when the pointer leaves a link. Links within the book carry an
  // internal address that would tell the reader nothing, so they clear the status bar as well.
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
  // Notices may quote words from the book or a file name; as plain text they are not read as
  // markup.
  message_->setTextFormat(Qt::PlainText);
  message_->setFrameShape(QFrame::StyledPanel);
  message_->setMargin(6);
  message_->setBackgroundRole(QPalette::ToolTipBase);
  message_->setForegroundRole(QPalette::ToolTipText);
  message_->setAutoFillBackground(true);
  message_->hide();

  findBar_ = new QWidget(this);
  auto* findLayout = new QHBoxLayout(findBar_);
  findLayout->setContentsMargins(4, 2, 4, 2);
  auto* findLabel = new QLabel(QStringLiteral("&Find:"), findBar_);
  findField_ = new QLineEdit(findBar_);
  findField_->setObjectName(QStringLiteral("FindField"));
  findField_->setAccessibleName(QStringLiteral("Find text"));
  findField_->setClearButtonEnabled(true);
  // Enter, Shift+Enter and Escape in the field are handled in eventFilter.
  findField_->installEventFilter(this);
  findLabel->setBuddy(findField_);
  auto* previous = new QToolButton(findBar_);
  auto* next = new QToolButton(findBar_);
  auto* close = new QToolButton(findBar_);
  previous->setText(QStringLiteral("Previous"));
  previous->setAccessibleName(QStringLiteral("Previous match"));
  next->setText(QStringLiteral("Next"));
  next->setAccessibleName(QStringLiteral("Next match"));
  close->setText(QStringLiteral("Close"));
  close->setAccessibleName(QStringLiteral("Close the find bar"));
  findLayout->addWidget(findLabel);
  findLayout->addWidget(findField_, 1);
  findLayout->addWidget(previous);
  findLayout->addWidget(next);
  findLayout->addWidget(close);
  // With an empty field these buttons do nothing, as Find returns at once; the Find Next and Find
  // Previous actions open the bar instead.
  connect(next, &QToolButton::clicked, this, [this] { Guarded([this] { Find(findField_->text()); }); });
  connect(previous, &QToolButton::clicked, this, [this] { Guarded([this] { Find(findField_->text(), true); }); });
  connect(close, &QToolButton::clicked, this, [this] {
    findBar_->hide();
    view_->setFocus();
  });
  findBar_->hide();

  auto* reading = new QWidget(this);
  auto* readingLayout = new QVBoxLayout(reading);
  readingLayout->setContentsMargins(0, 0, 0, 0);
  readingLayout->setSpacing(0);
  readingLayout->addWidget(message_);
  readingLayout->addWidget(view_, 1);
  readingLayout->addWidget(findBar_);

  // The panel has to exist before the splitter takes it and before BuildActions connects the
  // Contents action to its visibility.
  BuildPanel();
  splitter_ = new QSplitter(this);
  splitter_->addWidget(panel_);
  splitter_->addWidget(reading);
  // Extra width goes to the reading side when the window grows; the panel keeps its own.
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({260, 740});
  setCentralWidget(splitter_);

  BuildActions();
  // With no book yet this disables whatever needs one. It looks the actions up by name, so it has
  // to follow BuildActions.
  UpdateActions();
  view_->setFocus();
}

// The worker holds a pointer to this window, and destroying a std::thread that is still joinable
// ends the program, so it is stopped and joined first.
ReadingWindow::~ReadingWindow() { StopBackgroundWork(); }

void ReadingWindow::BuildPanel() {
  panel_ = new QWidget(this);
  panel_->setObjectName(QStringLiteral("SidePanel"));
  auto* layout = new QVBoxLayout(panel_);
  cover_ = new QLabel(panel_);
  cover_->setObjectName(QStringLiteral("Cover"));
  cover_->setAccessibleName(QStringLiteral("Cover"));
  cover_->setAlignment(Qt::AlignCenter);
  cover_->hide();
  details_ = new QLabel(panel_);
  details_->setObjectName(QStringLiteral("Details"));
  details_->setAccessibleName(QStringLiteral("Book details"));
  details_->setTextFormat(Qt::RichText);
  details_->setWordWrap(true);
  details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  auto* contentsLabel = new QLabel(QStringLiteral("&Contents"), panel_);
  contents_ = new QTreeWidget(panel_);
  contents_->setObjectName(QStringLiteral("Contents"));
  contents_->setAccessibleName(QStringLiteral("Contents"));
  contents_->setHeaderHidden(true);
  contents_->setColumnCount(1);
  // Rows of one height spare the tree from measuring each item, which counts in a book with a long
  // table of contents.
  contents_->setUniformRowHeights(true);
  contentsLabel->setBuddy(contents_);
  // FillContents stores the entry number under UserRole and the anchor under UserRole + 1; both
  // places must agree on these roles.
  const auto go = [this](QTreeWidgetItem* item) {
    if (!item) return;
    Guarded(
        [&] { GoTo(item->data(0, Qt::UserRole).toInt(), item->data(0, Qt::UserRole + 1).toString().toStdString()); });
  };
  connect(contents_, &QTreeWidget::itemActivated, this, [go](QTreeWidgetItem* item, int) { go(item); });
  connect(contents_, &QTreeWidget::itemClicked, this, [go](QTreeWidgetItem* item, int) { go(item); });
  layout->addWidget(cover_);
  layout->addWidget(details_);
  layout->addWidget(contentsLabel);
  layout->addWidget(contents_, 1);
}

// The first argument of `make` is the name by which ActionNamed finds the action again. A name
// changed here must change in the toolbar list, the icon list and UpdateActions too, since their
// lookups do not test for null.
void ReadingWindow::BuildActions() {
  const auto make = [this](const char* name, const QString& text, std::function<void()> f,
                           QList<QKeySequence> keys = {}) { return AddAction(this, name, text, std::move(f), keys); };
  const auto standard = [](QKeySequence::StandardKey key) { return QKeySequence::keyBindings(key); };

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(make(
      "open", QStringLiteral("&Open…"), [this] { ChooseAndOpen(); }, standard(QKeySequence::Open)));
  file->addAction(make("openLibrary", QStringLiteral("Open &Library…"), [] { OpenLibraryWindow(); },
                       {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)}));
  recentMenu_ = file->addMenu(QStringLiteral("Open &Recent"));
  recentMenu_->setObjectName(QStringLiteral("recent"));
  file->addSeparator();
  file->addAction(make("saveEpub", QStringLiteral("Save as &EPUB…"), [this] { ChooseAndSaveEpub(); },
                       {QKeySequence(Qt::CTRL | Qt::Key_E)}));
  file->addAction(make("extract", QStringLiteral("E&xtract…"), [this] { OpenExtraction(); }));
  file->addAction(make("sendToDevice", QStringLiteral("Send to &Device…"), [this] {
    if (book_) OpenSendDialog(this, {path_});
  }));
  file->addAction(make("info", QStringLiteral("Book &Information"), [this] { ShowBookInformation(); },
                       {QKeySequence(Qt::CTRL | Qt::Key_I)}));
  file->addSeparator();
  file->addAction(make(
      "close", QStringLiteral("&Close"), [this] { close(); }, standard(QKeySequence::Close)));
  // Closing the windows, rather than leaving the event loop outright, runs closeEvent in each,
  // where the reader's place is saved.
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
  go->addSeparator();
  go->addAction(make(
      "find", QStringLiteral("&Find…"), [this] { ShowFindBar(); }, standard(QKeySequence::Find)));
  go->addAction(make(
      "findNext", QStringLiteral("Find &Next"),
      [this] {
        // Without a text to look for, the action opens the find bar so the reader can type one.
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

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  // The action's own function is empty because the work hangs on `toggled`, which also fires when
  // the state is set from code. This keeps the check mark and the panel in step.
  QAction* contents = make("contents", QStringLiteral("&Contents"), [] {}, {QKeySequence(Qt::Key_F9)});
  contents->setCheckable(true);
  contents->setChecked(true);
  connect(contents, &QAction::toggled, panel_, &QWidget::setVisible);
  view->addAction(contents);
  view->addSeparator();
  QList<QKeySequence> zoomIn = standard(QKeySequence::ZoomIn);
  // On many keyboards "+" is Shift and "=", so Ctrl+= is taken as well and zooming in needs no
  // Shift.
  zoomIn << QKeySequence(Qt::CTRL | Qt::Key_Equal);
  // SetZoom clamps the value, so a further step at either end of the range changes nothing.
  view->addAction(make(
      "zoomIn", QStringLiteral("Zoom &In"), [this] { SetZoom(zoom_ + 1); }, zoomIn));
  view->addAction(make(
      "zoomOut", QStringLiteral("Zoom &Out"), [this] { SetZoom(zoom_ - 1); }, standard(QKeySequence::ZoomOut)));
  view->addAction(
      make("zoomReset", QStringLiteral("&Normal Size"), [this] { SetZoom(0); }, {QKeySequence(Qt::CTRL | Qt::Key_0)}));
  view->addSeparator();
  QMenu* encodingMenu = view->addMenu(QStringLiteral("Text &Encoding"));
  encodingMenu->setObjectName(QStringLiteral("encodingMenu"));
  encodings_ = new QActionGroup(this);
  encodings_->setExclusive(true);
  for (const book::EncodingChoice& choice : book::EncodingChoices()) {
    auto* action = new QAction(QString::fromUtf8(choice.label), encodings_);
    action->setCheckable(true);
    action->setData(QString::fromLatin1(choice.name));
    // The choice with an empty name starts out checked and is set apart from the named ones by a
    // separator.
    action->setChecked(!*choice.name);
    action->setObjectName(QStringLiteral("encoding:") + QString::fromLatin1(choice.name));
    encodingMenu->addAction(action);
    if (!*choice.name) encodingMenu->addSeparator();
  }
  // The group emits `triggered` when the reader picks an entry but not on setChecked, so OpenBook
  // and SetEncoding can move the check mark without coming back here.
  connect(encodings_, &QActionGroup::triggered, this,
          [this](QAction* a) { Guarded([&] { SetEncoding(a->data().toString().toStdString()); }); });

  QToolBar* bar = addToolBar(QStringLiteral("Reading"));
  bar->setObjectName(QStringLiteral("toolbar"));
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  for (const char* name :
       {"back", "forward", "previousPage", "nextPage", "contents", "find", "zoomOut", "zoomIn", "saveEpub"}) {
    // The two separators make three groups: moving about, then contents and find, then zoom and
    // saving.
    if (std::string_view(name) == "contents" || std::string_view(name) == "zoomOut") bar->addSeparator();
    // The toolbar shares its QAction objects with the menus, so enabling or disabling one acts in
    // both places.
    bar->addAction(ActionNamed(QString::fromLatin1(name)));
  }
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

// The search stops at direct children of the window. The encoding actions are children of their
// group and are therefore not found here.
QAction* ReadingWindow::ActionNamed(const QString& objectName) const {
  return findChild<QAction*>(objectName, Qt::FindDirectChildrenOnly);
}

// To be called whenever the book, the page or the history changes. It relies on place_ and
// current_ being up to date, which is why ShowPage calls it last.
void ReadingWindow::UpdateActions() {
  const bool has = book_ != nullptr;
  const std::optional<size_t> found = has ? book_->IndexOf(place_.entry) : std::nullopt;
  // A page outside the reading order (an encrypted one a link led to)
  // counts as standing before its first page.
  const bool inOrder = found.has_value();
  const size_t index = found.value_or(0);
  const size_t count = has ? book_->ReadingOrder().size() : 0;
  const auto enable = [this](const char* name, bool on) { ActionNamed(QString::fromLatin1(name))->setEnabled(on); };
  enable("back", !back_.empty());
  enable("forward", !forward_.empty());
  enable("previousPage", has && (!inOrder || index > 0));
  // The index counts from zero: on the last of 5 pages it is 4, and 4 + 1 < 5 fails, so Next is
  // off. For a page outside the reading order both directions are on, and both lead to the first
  // page.
  enable("nextPage", has && (!inOrder || index + 1 < count));
  for (const char* name : {"saveEpub", "extract", "sendToDevice", "info", "find", "findNext", "findPrevious"})
    enable(name, has);
  encodings_->setEnabled(has);
  if (has) {
    const QString where = inOrder ? QStringLiteral("Page %1 of %2").arg(index + 1).arg(count) : QStringLiteral("Page");
    const QString label =
        current_ && !current_->label.empty() ? QStringLiteral(" — ") + FromUtf8(current_->label) : QString();
    // Replaces whatever the status bar held. The page number is shown counting from one.
    statusBar()->showMessage(where + label);
  }
}

// --- Opening -------------------------------------------------------------------------------

bool ReadingWindow::OpenBook(const QString& given) {
  // The absolute path serves as the key for the remembered identifier and the recent list, so one
  // file gets one key whatever directory the program was started in.
  const QString path = QFileInfo(given).absoluteFilePath();
  const std::string bytes = PathBytes(path);
  const QString shown = FromUtf8(frontend::Shown(bytes));
  const auto refuse = [&](const std::string& why) {
    const QString text = shown + QStringLiteral(": ") + FromUtf8(why);
    // While another book is open its page stays as it was and the message area is left to it; the
    // refusal then appears in the box alone.
    if (!book_) ShowMessage(text);
    ShowMessageBox(TMessageKind::Error, text);
    return false;
  };
  ProbeResult probe = ProbeBook(bytes);
  if (!probe.book) return refuse(frontend::ProbeText(probe.failure));

  // The identifier: an ISBN costs nothing; a made one is remembered for the
  // file as it was (path, size, time), so opening it again costs nothing.
  const std::shared_ptr<const FileStream> file = probe.book->SharedFile();
  QSettings memory = Memory();
  // KeyFor turns the path into hex, since QSettings takes a "/" in a key for a group separator;
  // "/a" becomes "2f61".
  const QString fileKey = QStringLiteral("identifiers/") + KeyFor(path);
  const QString stamp = QStringLiteral("%1 %2").arg(file->Size()).arg(file->ModifiedTime());
  std::string id;
  // The stored value reads "size time identifier". The identifier counts only if there are exactly
  // three fields and the first two match the file as it is now; a file rewritten since gets a new
  // one.
  if (const QStringList stored = memory.value(fileKey).toString().split(u' ');
      stored.size() == 3 && stored[0] + u' ' + stored[1] == stamp)
    id = stored[2].toStdString();

  // The new book is built in a local variable and put into the window only once it has opened.
  // Until then a failure leaves the old book, its place and its history untouched.
  std::unique_ptr<BookView> book;
  try {
    // The remembered encoding is filed under the identifier, so it can be looked up here only if
    // the identifier was already stored for this file. Otherwise RestoreMemory applies it later.
    std::string encoding;
    if (!id.empty())
      encoding = memory.value(QStringLiteral("books/%1/encoding").arg(KeyFor(FromUtf8(id)))).toString().toStdString();
    try {
      book = std::make_unique<BookView>(file, encoding);
    } catch (const EQuarvelError& e) {
      // Just an encoding that cannot be read gets a second try, without one. Other errors are
      // about the book itself and go to the outer handler.
      if (e.Cause() != ErrorCause::UnknownEncoding) throw;
      book = std::make_unique<BookView>(file, "");
    }
    if (id.empty()) {
      // When no quick identifier is to be had, `id` stays empty, and that is what makes
      // StartBackgroundWork compute one.
      if (auto quick = book->QuickIdentifier()) id = *quick;
    }
  } catch (const EQuarvelError& e) {
    return refuse(frontend::ErrorText(e));
  }

  // Must come before the members are replaced: SaveMemory files the old book's place under the old
  // identifier, reading book_, path_ and the view. The old worker is stopped next, so nothing it
  // has queued is applied to the new book.
  if (book_) SaveMemory();
  StopBackgroundWork();
  book_ = std::move(book);
  path_ = path;
  identifier_ = id;
  encoding_ = book_->Encoding();
  back_.clear();
  forward_.clear();
  // Cleared so that the test of current_ further down tells whether RestoreMemory has already
  // shown a page.
  current_.reset();
  place_ = {};
  contentsReady_ = false;
  message_->hide();
  for (QAction* a : encodings_->actions())
    a->setChecked(book::CanonicalEncoding(a->data().toString().toStdString()) == encoding_ ||
                  (encoding_.empty() && a->data().toString().isEmpty()));

  FillPanel();
  if (!identifier_.empty()) {
    RestoreMemory();
  }
  // Reached when nothing is remembered, or the remembered page is not in the reading order. It is
  // not recorded, as there is no earlier place to go back to.
  if (!current_) GoTo(book_->ReadingOrder().front(), {}, false);
  // Started after the place is restored, because restoring may change the encoding in which the
  // worker must read the contents.
  StartBackgroundWork();

  QStringList recent = memory.value(QStringLiteral("recent")).toStringList();
  // Removing before prepending moves a book opened again to the top instead of listing it twice.
  recent.removeAll(path);
  recent.prepend(path);
  while (recent.size() > kRecentBooks) recent.removeLast();
  memory.setValue(QStringLiteral("recent"), recent);
  RefreshRecentMenu();
  return true;
}

// Takes the same steps as OpenBook, probing the file and building a view, but without a window. No
// value means the book can be opened; otherwise the text gives the file's name and the reason.
std::optional<QString> ReadingProblem(const QString& given) {
  const std::string bytes = PathBytes(QFileInfo(given).absoluteFilePath());
  const auto problem = [&](const std::string& why) {
    return std::optional<QString>(FromUtf8(frontend::Shown(bytes) + ": " + why));
  };
  ProbeResult probe = ProbeBook(bytes);
  if (!probe.book) return problem(frontend::ProbeText(probe.failure));
  try {
    BookView view(probe.book->SharedFile(), "");
  } catch (const EQuarvelError& e) {
    return problem(frontend::ErrorText(e));
  }
  return std::nullopt;
}

// The window deletes itself when closed, so a caller must not keep the pointer beyond that. If the
// book is refused the window stays open, empty, with the reason in its message area.
ReadingWindow* OpenReadingWindow(const QString& path) {
  auto* window = new ReadingWindow;
  window->setAttribute(Qt::WA_DeleteOnClose);
  // Shown first, so the page is laid out at the window's own size (a place
  // taken up again lands where it was); the first paint comes after the
  // book is in.
  window->show();
  if (!path.isEmpty()) window->OpenBook(path);
  return window;
}

void ReadingWindow::FillPanel() {
  const BookMetadata meta = book_->Metadata();
  setWindowTitle(FromUtf8(meta.title) + QStringLiteral(" – Quarvel"));
  QString html = QStringLiteral("<p><b>%1</b></p>").arg(EscapeHtml(FromUtf8(meta.title)));
  // The rows point into `meta`, which therefore has to be a local copy that lives until the loop
  // is done.
  const std::pair<const char*, const std::string*> rows[] = {
      {"Author", &meta.author}, {"Publisher", &meta.publisher}, {"Genre", &meta.genre}, {"Date", &meta.date}};
  // Label and value go in through a single arg call, so a "%1" that happens to stand in a value is
  // not taken for a place to fill.
  for (const auto& [label, value] : rows)
    if (!value->empty())
      html += QStringLiteral("%1: %2<br>").arg(QString::fromLatin1(label), EscapeHtml(FromUtf8(*value)));
  details_->setText(html);

  cover_->hide();
  if (const auto& cover = book_->Cover()) {
    QImage picture;
    if (picture.loadFromData(reinterpret_cast<const uchar*>(cover->bytes.data()),
                             static_cast<int>(cover->bytes.size()))) {
      // The picture is scaled to the screen's real pixels and then marked with the ratio, which
      // keeps it sharp. At a ratio of 2 it is fitted into 360 by 540 pixels and takes up at most
      // 180 by 270 on the panel.
      const qreal ratio = devicePixelRatioF();
      QPixmap pixmap = QPixmap::fromImage(picture.scaled(QSize(kCoverWidth, kCoverWidth * 3 / 2) * ratio,
                                                         Qt::KeepAspectRatio, Qt::SmoothTransformation));
      pixmap.setDevicePixelRatio(ratio);
      cover_->setPixmap(pixmap);
      cover_->show();
    }
  }
  contents_->clear();
  auto* waiting = new QTreeWidgetItem(contents_, {QStringLiteral("Reading the contents…")});
  // Without flags the line can be neither selected nor activated, as it has no page to go to.
  // FillContents clears it away.
  waiting->setFlags(Qt::NoItemFlags);
}

void ReadingWindow::FillContents(const std::vector<ContentsEntry>& entries) {
  contents_->clear();
  // After the pops below it holds at most level - 1 items, and the last of them is the parent. For
  // levels 1, 3, 2 with items A, B, C: A is at the top; B goes under A and fills the skipped level
  // too, giving A, B, B; C pops back to A and also goes under A.
  std::vector<QTreeWidgetItem*> parents;  // the last item of each level
  for (const ContentsEntry& e : entries) {
    // A level of zero or less counts as the top one.
    const int level = std::max(1, e.level);
    while (static_cast<int>(parents.size()) >= level) parents.pop_back();
    QTreeWidgetItem* item = parents.empty() ? new QTreeWidgetItem(contents_) : new QTreeWidgetItem(parents.back());
    item->setText(0, FromUtf8(e.label));
    item->setToolTip(0, FromUtf8(e.label));
    item->setData(0, Qt::UserRole, e.entry);
    item->setData(0, Qt::UserRole + 1, FromUtf8(e.anchor));
    while (static_cast<int>(parents.size()) < level - 1) parents.push_back(item);
    parents.push_back(item);
  }
  contents_->expandAll();
  contentsReady_ = true;
}

// The contents, and the identifier when it has to be made from the whole
// book, come from a second view of the same open file on a thread of its
// own, so the first page shows without waiting for them.
void ReadingWindow::StartBackgroundWork() {
  // Assigning to a std::thread that is still joinable ends the program, so the earlier worker has
  // to be joined first.
  StopBackgroundWork();
  // Each run has a flag of its own, shared with the calls it queues. A call left over from an
  // earlier run still sees its own flag set, even after cancel_ points to the next one.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  cancel_ = cancel;
  const bool needId = identifier_.empty();
  // File and encoding are captured by value, so the worker does not read members the window may be
  // changing; `this` serves it only as the target of queued calls. On Linux, setpriority with a
  // thread id changes that one thread, not the whole process.
  worker_ = std::thread([this, cancel, needId, file = book_->File(), encoding = encoding_] {
    // Below the window's own thread: a page turn never waits behind it.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBackgroundNice);
    std::vector<ContentsEntry> contents;
    std::string id;
    // An exception that leaves a thread's function ends the program, so whatever is thrown has to
    // be caught here.
    try {
      BookView view(file, encoding);
      contents = view.Contents(cancel.get());
      if (!cancel->load()) {
        // Widgets may be touched only on the window's thread, so the result is queued to it. The
        // flag is tested again when the call runs, since the work may have been cancelled between
        // queuing and running.
        QMetaObject::invokeMethod(
            this,
            [this, cancel, contents] {
              if (!cancel->load()) FillContents(contents);
            },
            Qt::QueuedConnection);
      }
      // Comes after the contents are on their way, so the panel fills without waiting for the
      // identifier.
      if (needId && !cancel->load()) id = view.Identifier();
    } catch (...) {
      // The contents stay as one entry per page of the reading order.
      if (!cancel->load())
        QMetaObject::invokeMethod(
            this,
            [this, cancel] {
              if (cancel->load() || !book_) return;
              // Each page of the reading order becomes a top-level entry labelled with its name in
              // the container. The anchor is empty, so choosing one goes to the top of the page.
              std::vector<ContentsEntry> pages;
              for (int32_t p : book_->ReadingOrder()) pages.push_back({book_->Container().Entry(p).name, p, "", 1});
              FillContents(pages);
            },
            Qt::QueuedConnection);
    }
    // `id` is empty when it was known already or could not be made; then there is nothing to
    // report.
    if (!id.empty() && !cancel->load())
      QMetaObject::invokeMethod(
          this,
          [this, cancel, id] {
            if (!cancel->load()) Guarded([&] { IdentifierKnown(id, true); });
          },
          Qt::QueuedConnection);
  });
}

// May be called at any time, also with no worker running. The join cannot lock up, because the
// worker only queues calls and does not wait for the window's thread. It lasts until the worker
// next looks at the flag or finishes.
void ReadingWindow::StopBackgroundWork() {
  if (cancel_) cancel_->store(true);
  if (worker_.joinable()) worker_.join();
  cancel_.reset();
}

// `restore` is true when the worker reports. SaveMemory passes false, as jumping to the remembered
// place would lose the one it is about to write.
void ReadingWindow::IdentifierKnown(const std::string& id, bool restore) {
  identifier_ = id;
  QSettings memory = Memory();
  const std::shared_ptr<const FileStream> file = book_->File();
  // Must keep the form that OpenBook reads back: size, time and identifier with single spaces
  // between.
  memory.setValue(QStringLiteral("identifiers/") + KeyFor(path_),
                  QStringLiteral("%1 %2 %3").arg(file->Size()).arg(file->ModifiedTime()).arg(FromUtf8(id)));
  // A book met before under another name: its place is taken up, unless the
  // reader has moved on already.
  if (restore && back_.empty() && place_.entry == book_->ReadingOrder().front() && Place().position == 0)
    RestoreMemory();
}

// Filed by identifier and not by path, so a book that was renamed or moved keeps its place.
// identifier_ has to be set before this is used.
QString ReadingWindow::SettingsGroup() const { return QStringLiteral("books/") + KeyFor(FromUtf8(identifier_)); }

void ReadingWindow::RestoreMemory() {
  QSettings memory = Memory();
  memory.beginGroup(SettingsGroup());
  // SetEncoding may have written an encoding alone; "entry" is there only once SaveMemory has
  // stored a place. Without it no page is shown and OpenBook goes to the first.
  if (!memory.contains(QStringLiteral("entry"))) return;
  const std::string encoding = memory.value(QStringLiteral("encoding")).toString().toStdString();
  // Skipped when OpenBook has already opened the book in this encoding, which saves rebuilding the
  // panel and starting the worker again.
  if (encoding != encoding_) {
    try {
      SetEncoding(encoding);
    } catch (const EQuarvelError& e) {
      // An encoding this system no longer reads: the page's own.
      if (e.Cause() != ErrorCause::UnknownEncoding) throw;
    }
  }
  const int zoom = memory.value(QStringLiteral("zoom"), 0).toInt();
  // The zoom is set before the page is shown, so that the scroll to the remembered position is
  // worked out with the final font.
  zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
  ApplyZoom();
  const int32_t entry = memory.value(QStringLiteral("entry")).toInt();
  const int position = std::max(0, memory.value(QStringLiteral("position")).toInt());
  // The remembered entry is used only if the reading order has it. ShowPage is called directly, so
  // that taking up a place adds nothing to the Back history.
  if (book_->IndexOf(entry)) {
    ShowPage(book_->Page(entry), {}, position);
  }
}

void ReadingWindow::SaveMemory() {
  // Without a page on show there is no place to save, and whatever was stored earlier is left
  // alone.
  if (!book_ || !current_) return;
  if (identifier_.empty()) {
    // Still being made in the background: made here instead, so the place is
    // not lost.
    StopBackgroundWork();
    identifier_ = book_->Identifier();
    IdentifierKnown(identifier_, false);
  }
  QSettings memory = Memory();
  memory.beginGroup(SettingsGroup());
  // The position is a character offset, not a scroll value, so it holds when the window has
  // another size or the text another zoom next time.
  const ReadingPlace place = Place();
  memory.setValue(QStringLiteral("entry"), place.entry);
  memory.setValue(QStringLiteral("position"), place.position);
  memory.setValue(QStringLiteral("zoom"), zoom_);
  memory.setValue(QStringLiteral("encoding"), FromUtf8(encoding_));
}

void ReadingWindow::RefreshRecentMenu() {
  recentMenu_->clear();
  // Read from the settings afresh, so books opened meanwhile from other windows are included.
  const QStringList recent = Memory().value(QStringLiteral("recent")).toStringList();
  for (const QString& path : recent) {
    QAction* action = recentMenu_->addAction(QFileInfo(path).fileName());
    action->setToolTip(path);
    action->setStatusTip(path);
    // The path is captured by value, because the action outlives the loop.
    connect(action, &QAction::triggered, this, [this, path] {
      Guarded([&] {
        if (book_)
          OpenReadingWindow(path);
        else
          OpenBook(path);
      });
    });
  }
  recentMenu_->setEnabled(!recent.isEmpty());
}

void ReadingWindow::ChooseAndOpen() {
  // The dialog starts in the folder of the book now open.
  const QString dir = path_.isEmpty() ? QString() : QFileInfo(path_).absolutePath();
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open a Book"), dir,
                                                    QStringLiteral("RB books (*.rb *.RB);;All files (*)"));
  if (path.isEmpty()) return;
  if (book_)
    OpenReadingWindow(path);
  else
    OpenBook(path);
}

void ReadingWindow::closeEvent(QCloseEvent* event) {
  // Saved while the view and the book are still in place; SaveMemory may need the worker stopped
  // and does that itself.
  Guarded([this] { SaveMemory(); });
  StopBackgroundWork();
  QMainWindow::closeEvent(event);
}

// One local file among the addresses is enough to accept the drag; dropEvent then leaves out the
// others.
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
      // Tested again for each file: the first one that opens fills an empty window and the later
      // ones get windows of their own. If a file is refused, the next one is tried here.
      if (!book_)
        OpenBook(file);
      else
        OpenReadingWindow(file);
    }
  });
}

// Returning true keeps the key from the field itself. Enter finds the next match, Shift+Enter the
// previous one, and Escape hides the bar and gives the focus back to the page.
bool ReadingWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == findField_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      const bool backward = key->modifiers() & Qt::ShiftModifier;
      Guarded([&] { Find(findField_->text(), backward); });
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      findBar_->hide();
      view_->setFocus();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// --- Pages -----------------------------------------------------------------------------------

void ReadingWindow::ShowMessage(const QString& text) {
  message_->setText(text);
  // An empty text hides the area, which is how ShowPage clears the notice of the page before.
  message_->setVisible(!text.isEmpty());
}

ReadingPlace ReadingWindow::Place() const {
  ReadingPlace place = place_;
  // place_ itself keeps position 0 from ShowPage; the real one is worked out on demand as the
  // character at the top left corner of the view.
  if (current_) place.position = view_->cursorForPosition(QPoint(0, 0)).position();
  return place;
}

// A long page shows its first part at once and the rest as the event loop
// runs, so a page turn costs about the same whatever the page's length.
void ReadingWindow::ShowPage(std::shared_ptr<const RenderedPage> page, const std::string& anchor, int position) {
  // Kept as a member because later parts are still taken from it after this method has returned.
  current_ = std::move(page);
  place_ = {current_->entry, 0};
  // Tells a timer still pending for the previous page that its page is gone; see ScheduleRest.
  ++generation_;
  loadedParts_ = 0;
  QTextDocument* document = view_->document();
  // Without this, each part appended would add to the undo history of a text nobody edits.
  document->setUndoRedoEnabled(false);
  // Has to come before setHtml, because a default style sheet applies only to text parsed after it
  // is set.
  document->setDefaultStyleSheet(FromUtf8(current_->css) + QString::fromLatin1(kWindowRules));
  view_->setHtml(QStringLiteral("<html><body>") + FromUtf8(current_->parts.front()) + QStringLiteral("</body></html>"));
  loadedParts_ = 1;
  if (current_->state == book::ChapterState::Damaged)
    ShowMessage(QStringLiteral("Part of this page could not be read (%1); what could be read is shown.")
                    .arg(FromUtf8(current_->notice)));
  else if (current_->state != book::ChapterState::Whole)
    ShowMessage(Sentence(FromUtf8(current_->notice)));
  else
    ShowMessage({});
  // idPart gives the index of the part that holds an id. For part 3 with one part loaded, parts
  // are added until loadedParts_ is 4; only then is the anchor in the document to scroll to.
  if (!anchor.empty()) {
    const auto it = current_->idPart.find(anchor);
    if (it != current_->idPart.end())
      while (loadedParts_ <= it->second && AppendPart()) {
      }
    view_->scrollToAnchor(FromUtf8(anchor));
  } else {
    // Loads just enough for the position to exist: for position 5000 in a document of 3000
    // characters, parts are added until the count passes 5000 or none are left.
    while (position > 0 && document->characterCount() <= position && AppendPart()) {
    }
    ScrollToPosition(position);
  }
  ScheduleRest();
  UpdateActions();
}

// No page counts as complete, so AppendPart and ScheduleRest can be called before a book is open
// without touching current_.
bool ReadingWindow::PageComplete() const { return !current_ || loadedParts_ >= current_->parts.size(); }

bool ReadingWindow::AppendPart() {
  if (PageComplete()) return false;
  QTextCursor end(view_->document());
  end.movePosition(QTextCursor::End);
  // Text goes in at the end, so the offsets of what is already there stay the same. The document
  // is passed along as the provider for whatever the part refers to, such as pictures.
  end.insertFragment(QTextDocumentFragment::fromHtml(FromUtf8(current_->parts[loadedParts_]), view_->document()));
  ++loadedParts_;
  return true;
}

void ReadingWindow::LoadWholePage() {
  while (AppendPart()) {
  }
}

void ReadingWindow::ScheduleRest() {
  if (PageComplete()) return;
  // A timer of zero adds one part per turn of the event loop, so keys and painting get their
  // chance in between. The generation is copied when the timer is set; if another page was shown
  // since, the numbers differ and the chain ends.
  QTimer::singleShot(0, this, [this, generation = generation_] {
    if (generation != generation_) return;
    Guarded([this] { AppendPart(); });
    ScheduleRest();
  });
}

void ReadingWindow::ScrollToPosition(int position) {
  QScrollBar* bar = view_->verticalScrollBar();
  if (position <= 0) {
    bar->setValue(0);
    return;
  }
  QTextCursor cursor(view_->document());
  // The last valid cursor position is one less than the character count; a position saved for a
  // longer text is brought down to it.
  cursor.setPosition(std::min(position, view_->document()->characterCount() - 1));
  const int top = view_->cursorRect(cursor).top();
  bar->setValue(bar->value() + top);
}

void ReadingWindow::GoTo(int32_t entry, const std::string& anchor, bool record) {
  if (!book_) return;
  // The place is taken before ShowPage replaces it. A new jump drops the Forward history, as in a
  // web browser.
  if (record && current_) {
    back_.push_back(Place());
    forward_.clear();
  }
  std::string id = anchor;
  std::shared_ptr<const RenderedPage> page = book_->Page(entry);
  // An anchor the page does not know as it stands is looked up as written and then with its
  // percent escapes decoded, so "a%20b" can also match "a b". If neither is found it is passed on
  // unchanged.
  if (!id.empty() && !page->idPart.count(id)) {
    // A fragment as written in a link, else an id of the page already.
    auto it = page->ids.find(id);
    if (it == page->ids.end()) it = page->ids.find(book::PercentDecode(id));
    if (it != page->ids.end()) id = it->second;
  }
  ShowPage(std::move(page), id, 0);
}

// In a link within the book the path is the entry number and the fragment the anchor; a path that
// is no number is ignored. Other addresses go to the link opener if their scheme is one of the
// four listed, and otherwise nothing happens.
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
  if (!book_) return;
  const auto at = book_->IndexOf(place_.entry);
  // From a page outside the reading order, next means the first page. Turning pages adds nothing
  // to the Back history; jumps through GoTo do.
  const size_t next = at ? *at + 1 : 0;
  if (next < book_->ReadingOrder().size()) ShowPage(book_->Page(book_->ReadingOrder()[next]), {}, 0);
}

void ReadingWindow::PreviousPage() {
  if (!book_) return;
  const auto at = book_->IndexOf(place_.entry);
  if (at && *at > 0) ShowPage(book_->Page(book_->ReadingOrder()[*at - 1]), {}, 0);
  if (!at) ShowPage(book_->Page(book_->ReadingOrder().front()), {}, 0);
}

void ReadingWindow::ScrollDown() {
  QScrollBar* bar = view_->verticalScrollBar();
  // The bottom of the scroll bar may be just the end of what is loaded so far. Parts are added
  // until there is room to scroll or the page is complete, so a page is not turned with text still
  // unread.
  while (bar->value() >= bar->maximum() && AppendPart()) {
  }
  if (bar->value() >= bar->maximum()) {
    const auto at = book_ ? book_->IndexOf(place_.entry) : std::nullopt;
    if (book_ && (!at || *at + 1 < book_->ReadingOrder().size())) NextPage();
    return;
  }
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
}

// At the top this goes to the previous page and shows its end. From a page outside the reading
// order it does nothing, unlike ScrollDown, which goes to the first page.
void ReadingWindow::ScrollUp() {
  QScrollBar* bar = view_->verticalScrollBar();
  if (bar->value() <= bar->minimum()) {
    const auto at = book_ ? book_->IndexOf(place_.entry) : std::nullopt;
    if (book_ && at && *at > 0) {
      PreviousPage();
      // The previous page is read from its end.
      LoadWholePage();
      view_->moveCursor(QTextCursor::End);
      bar->setValue(bar->maximum());
    }
    return;
  }
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
}

void ReadingWindow::Back() {
  if (back_.empty() || !book_) return;
  // The mirror of Forward: the place being left goes on the other stack before ShowPage changes
  // it, so the two actions undo each other.
  forward_.push_back(Place());
  const ReadingPlace place = back_.back();
  back_.pop_back();
  ShowPage(book_->Page(place.entry), {}, place.position);
}

void ReadingWindow::Forward() {
  if (forward_.empty() || !book_) return;
  back_.push_back(Place());
  const ReadingPlace place = forward_.back();
  forward_.pop_back();
  ShowPage(book_->Page(place.entry), {}, place.position);
}

void ReadingWindow::ApplyZoom() {
  QFont font = QApplication::font();
  // A font set in pixels reports a point size of -1; 10 points stand in for it then.
  const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
  // Worked out from the application's font each time, so rounding does not build up over repeated
  // steps. With a base of 10 points, two steps give 10 × 1.3225 = 13.225.
  font.setPointSizeF(base * std::pow(kZoomFactor, zoom_));
  view_->setFont(font);
  view_->document()->setDefaultFont(font);
}

void ReadingWindow::SetZoom(int steps) {
  // The position is read before the font changes, because the new layout moves every line to
  // another scroll value.
  const int position = current_ ? Place().position : 0;
  zoom_ = std::clamp(steps, kMinZoom, kMaxZoom);
  ApplyZoom();
  if (current_) ScrollToPosition(position);
}

void ReadingWindow::SetEncoding(const std::string& encoding) {
  if (!book_) return;
  // Comes first, since it may throw for an unknown encoding; encoding_ and the check marks are
  // then still the old ones. RestoreMemory relies on that error and catches it.
  book_->SetEncoding(encoding);
  // Read back from the book instead of copied from the argument, as the check marks compare it
  // with canonical names.
  encoding_ = book_->Encoding();
  for (QAction* a : encodings_->actions()) {
    const std::string name = a->data().toString().toStdString();
    a->setChecked(name.empty() ? encoding_.empty() : book::CanonicalEncoding(name) == encoding_);
  }
  // The same place, read again: the text, the details and the contents.
  const ReadingPlace place = Place();
  FillPanel();
  // Entry 0 means no page is on show yet, as when RestoreMemory calls this while a book is being
  // opened; the caller then shows one.
  if (place.entry) ShowPage(book_->Page(place.entry), {}, place.position);
  // The labels of the contents depend on the encoding, so they are read again. This also stops a
  // worker still reading in the old one.
  StartBackgroundWork();
  // Without an identifier there is no group to write to yet; SaveMemory stores the encoding later.
  if (!identifier_.empty()) {
    QSettings memory = Memory();
    memory.setValue(SettingsGroup() + QStringLiteral("/encoding"), FromUtf8(encoding_));
  }
}

// --- Find ---------------------------------------------------------------------------------------

void ReadingWindow::ShowFindBar() {
  findBar_->show();
  findField_->setFocus();
  // Selects the previous search so that typing replaces it.
  findField_->selectAll();
}

bool ReadingWindow::Find(const QString& text, bool backward) {
  if (!book_ || text.isEmpty()) return false;
  lastFind_ = text;
  // The document can only be searched as far as it is loaded, so the remaining parts are added
  // first.
  LoadWholePage();
  // Neither direction asks for matching case, which agrees with the case-insensitive test of the
  // other pages below.
  const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
  // On this page, from the match shown or the top of the view.
  QTextCursor from = view_->textCursor();
  // With a match selected, Qt searches on from its end, or back from its start, so repeated calls
  // step from match to match. Without one, a forward search begins at the top of the view.
  if (!from.hasSelection() && !backward) from = view_->cursorForPosition(QPoint(0, 0));
  QTextCursor found = view_->document()->find(text, from, flags);
  const auto show = [&](const QTextCursor& match) {
    view_->setTextCursor(match);
    view_->ensureCursorVisible();
    statusBar()->clearMessage();
    // Puts the page number back in the status bar after the message was cleared.
    UpdateActions();
  };
  if (!found.isNull()) {
    show(found);
    return true;
  }
  // The other pages, in reading order, wrapping round to this one. A page
  // whose words hold the text is shown and searched; each page is read once
  // at most, so a hostile book costs no more than reading it.
  const std::vector<int32_t>& order = book_->ReadingOrder();
  const size_t n = order.size();
  const size_t at = book_->IndexOf(place_.entry).value_or(0);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Restores the pointer on every way out of the method, an exception included.
  struct RestoreCursor {
    ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
  } restore;
  for (size_t step = 1; step <= n; ++step) {
    // With 5 pages and at = 1, going forward visits 2, 3, 4, 0, 1 and going backward 0, 4, 3, 2,
    // 1. The last step is the starting page again, for matches on the far side of where the search
    // began. Adding n keeps the unsigned difference from wrapping.
    const size_t i = backward ? (at + n - step % n) % n : (at + step) % n;
    const int32_t entry = order[i];
    // Looks at the plain words first, so pages without the text are not laid out.
    if (!QString::fromUtf8(book_->PlainText(entry)).contains(text, Qt::CaseInsensitive)) continue;
    if (current_) {
      back_.push_back(Place());
      forward_.clear();
    }
    ShowPage(book_->Page(entry), {}, 0);
    LoadWholePage();
    QTextCursor start(view_->document());
    // A backward search enters a page from its end, so the last match there comes first.
    if (backward) start.movePosition(QTextCursor::End);
    found = view_->document()->find(text, start, flags);
    if (!found.isNull()) {
      show(found);
      return true;
    }
  }
  statusBar()->showMessage(QStringLiteral("\"%1\" is not in the book").arg(text));
  return false;
}

// --- The book as a whole ----------------------------------------------------------------------

void ReadingWindow::SaveAsEpub(const QString& output) {
  if (!book_) return;
  epub::ConvertOptions options;
  // The EPUB is made with the encoding the reader sees, including one chosen from the menu.
  options.encoding = encoding_;
  // The file dialog asked before an existing file is replaced.
  options.force = true;
  int warnings = 0;
  options.onWarning = [&](const std::string&) { ++warnings; };
  QApplication::setOverrideCursor(Qt::WaitCursor);
  struct RestoreCursor {
    ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
  } restore;
  try {
    // Converts from the file the window already holds open, on the window's own thread, so the
    // window waits until it is done.
    epub::ConvertBook(book_->File(), PathBytes(output), options);
  } catch (const EQuarvelError& e) {
    ShowMessageBox(TMessageKind::Error,
                   QStringLiteral("Cannot save \"%1\": %2")
                       .arg(FromUtf8(frontend::Shown(PathBytes(output))), FromUtf8(frontend::ErrorText(e))));
    return;
  }
  statusBar()->showMessage(QStringLiteral("EPUB written: %1").arg(output));
}

void ReadingWindow::ChooseAndSaveEpub() {
  if (!book_) return;
  const QString suggested = FromUtf8(EpubPathFor(PathBytes(path_)));
  const QString output = QFileDialog::getSaveFileName(this, QStringLiteral("Save as EPUB"), suggested,
                                                      QStringLiteral("EPUB books (*.epub)"));
  if (!output.isEmpty()) SaveAsEpub(output);
}

void ReadingWindow::OpenExtraction() {
  if (!book_) return;
  auto* form = new TForm1;
  // Nothing here keeps the pointer, so the form frees itself when it is closed.
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->SetCommandLine({});
  form->Show();
  if (form->LanguageLoaded()) form->ChooseBook(path_);
}

void ReadingWindow::ShowBookInformation() {
  if (!book_) return;
  const readers::RbContainer& b = book_->Container();
  QString text;
  const auto line = [&](const QString& label, const std::string& value) {
    // Fields the book leaves empty get no line.
    if (!value.empty()) text += label + QStringLiteral(": ") + FromUtf8(frontend::Shown(value)) + u'\n';
  };
  const BookMetadata meta = book_->Metadata();
  line(QStringLiteral("File"), PathBytes(path_));
  line(QStringLiteral("Title"), meta.title);
  line(QStringLiteral("Author"), meta.author);
  line(QStringLiteral("Publisher"), meta.publisher);
  line(QStringLiteral("Genre"), meta.genre);
  line(QStringLiteral("Date"), meta.date);
  line(QStringLiteral("Generator"), b.Info().generator);
  line(QStringLiteral("ISBN"), b.Info().isbn);
  line(QStringLiteral("Language"), b.Info().language);
  line(QStringLiteral("Copyright"), b.Info().copyright);
  // The worker may not have delivered the identifier yet; it is then made here, while the reader
  // waits.
  if (identifier_.empty()) identifier_ = book_->Identifier();
  line(QStringLiteral("Identifier"), identifier_);
  int encrypted = 0;
  // Entries are numbered from 1, so the count itself is included.
  for (int32_t i = 1; i <= b.EntryCount(); ++i) encrypted += b.Encrypted(i) ? 1 : 0;
  text += QStringLiteral("Entries: %1 (%2 pages, %3 in reading order, %4 encrypted)\n")
              .arg(b.EntryCount())
              .arg(b.Pages().size())
              .arg(book_->ReadingOrder().size())
              .arg(encrypted);
  text += QStringLiteral("Size: %1 bytes\n").arg(book_->File()->Size());

  QApplication::setOverrideCursor(Qt::WaitCursor);
  const BookCheck check = CheckBook(PathBytes(path_), nullptr, {});
  QApplication::restoreOverrideCursor();
  // There are three outcomes: the file could not be taken as a book at all, it is sound, or a list
  // of problems follows.
  if (check.failure) {
    text += QStringLiteral("Check: ") + FromUtf8(frontend::ProbeText(*check.failure)) + u'\n';
  } else if (check.Sound()) {
    text += QStringLiteral("Check: the book is sound\n");
  } else {
    text += QStringLiteral("Check: %1 problem(s)\n").arg(check.problems.size());
    int shown = 0;
    for (const BookProblem& p : check.problems) {
      // With 25 problems the heading says 25 and the loop stops after 20 lines.
      if (++shown > kProblemsShown) break;
      // A problem without an entry number is listed by its text alone.
      const std::string where = p.entry > 0 ? frontend::EntryLabel(p.entry, p.name) + ": " : std::string();
      text += QStringLiteral("  ") + FromUtf8(where + frontend::Shown(p.text)) + u'\n';
    }
  }

  QDialog dialog(this);
  dialog.setWindowTitle(QStringLiteral("Book Information – Quarvel"));
  auto* layout = new QVBoxLayout(&dialog);
  auto* body = new QPlainTextEdit(&dialog);
  body->setObjectName(QStringLiteral("InformationText"));
  body->setAccessibleName(QStringLiteral("Book information"));
  body->setReadOnly(true);
  body->setPlainText(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  // The Close button has the reject role, so it is `rejected` that has to be connected to end the
  // dialog.
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(body);
  layout->addWidget(buttons);
  dialog.resize(560, 420);
  // Runs until the dialog is closed, which is why it can live on the stack and take its widgets
  // with it.
  dialog.exec();
}

}  // namespace quarvel::app
