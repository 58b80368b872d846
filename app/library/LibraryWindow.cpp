// SPDX-License-Identifier: MIT
#include "app/library/LibraryWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QSet>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <chrono>
#include <filesystem>

#include "app/Actions.h"
#include "app/Application.h"
#include "app/ConvertRun.h"
#include "app/ExtractWindow.h"
#include "app/device/SendDialog.h"
#include "app/library/BookActions.h"
#include "app/library/Covers.h"
#include "app/library/LibraryModel.h"
#include "app/reading/ReadingWindow.h"
#include "base/Exceptions.h"
#include "base/WorkerPool.h"
#include "frontend/Messages.h"
#include "library/CachePlace.h"
#include "library/Indexer.h"
#include "reader/CheckBook.h"

namespace quarvel::app {

namespace {

// A cover in the grid, and the cell it sits in with two lines of text.
constexpr QSize kCoverSize(96, 128);
// Shows a folder of books as covers or as a list over one model and filter, and keeps slow work
// off the window's thread. loader_ finds and indexes the books, searcher_ searches their text, and
// job_ converts or checks the selected ones; each hands its results back through queued calls. A
// load runs from OpenFolder through StartLoading to LoadFinished, with rows filling in between.
// The numbers in generation_ and searchGeneration_ let results of an overtaken load or search be
// dropped. StopWork has to join the threads before the window goes, since their calls are
// addressed to it.
constexpr QSize kGridCell(136, 176);
// The most reading windows one Read opens.
constexpr int kMostOpened = 10;
// How often the loading thread tells the window of its progress.
constexpr auto kReportEvery = std::chrono::milliseconds(100);

constexpr char kSettingsOrganization[] = "Quarvel";
constexpr char kSettingsApplication[] = "Library";
constexpr char kFolderKey[] = "folder";
constexpr char kViewKey[] = "view";

// A QSettings can be neither copied nor moved; returning the temporary builds it directly in the
// caller, so keep this a single return expression.
QSettings Memory() {
  return QSettings(QString::fromLatin1(kSettingsOrganization), QString::fromLatin1(kSettingsApplication));
}

// "1 book", "3 books".
QString Counted(qsizetype n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QString::fromLatin1(n == 1 ? one : many));
}

QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
// Paths go through QFile's file name encoding, in this function and the next, while titles and
// messages are UTF-8. Mixing the two breaks names wherever the encodings differ.
std::string FileName(const QString& path) { return QFile::encodeName(path).toStdString(); }
QString FromFileName(const std::string& name) { return QFile::decodeName(QByteArray::fromStdString(name)); }

// One sender serves all library windows. It is returned by reference so that SetDeviceSender can
// replace it in place.
LibraryWindow::DeviceSender& CurrentDeviceSender() {
  static LibraryWindow::DeviceSender sender = OpenSendDialog;
  return sender;
}

// The grid's text under a cover: the title on one line, the author on the
// next, each cut short to the cell's width.
class CoverDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // Both lines are cut before the style sees them, because a long title left to wrap would push
  // the author out of the cell. A cell 136 wide leaves 128 for text; an option with no width yet
  // counts as the cover's 96 and leaves 88.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // The room the style gives the text, less its margins.
    const int width = std::max(option->rect.width(), kCoverSize.width()) - 8;
    QString text = option->fontMetrics.elidedText(option->text, Qt::ElideRight, width);
    const QString author = index.data(LibraryModel::kAuthorRole).toString();
    if (!author.isEmpty())
      text += QChar(QChar::LineSeparator) + option->fontMetrics.elidedText(author, Qt::ElideRight, width);
    option->text = text;
    // Without wrapping the style would not break the text at the line separator, and title and
    // author would run together on one line.
    option->features |= QStyleOptionViewItem::WrapText;
  }
};

// The words around a match, the match in bold, in the view's colours.
class MatchDelegate : public QStyledItemDelegate {
 public:
  static constexpr int kMatchRole = Qt::UserRole + 1;
  using QStyledItemDelegate::QStyledItemDelegate;

  // The style draws the item with its text emptied, which gives background, selection and focus,
  // and the text is then drawn by hand in up to three pieces: before the match, the match in bold,
  // and the rest.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const QString text = item.text;
    const QString match = index.data(kMatchRole).toString();
    item.text.clear();
    QStyle* style = item.widget ? item.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget).adjusted(2, 0, -2, 0);
    // Cut short before the match is looked for, so a match that falls behind the ellipsis is not
    // found and the text is drawn plain.
    const QString shown = item.fontMetrics.elidedText(text, Qt::ElideRight, area.width());
    QFont bold = item.font;
    bold.setBold(true);
    // This finds the first occurrence in the shown text, whatever its case; -1 stands for no match
    // to embolden.
    const qsizetype at = match.isEmpty() ? -1 : shown.indexOf(match, 0, Qt::CaseInsensitive);
    painter->save();
    painter->setPen(
        item.palette.color(item.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    int x = area.left();
    // Each piece starts where the last one ended, measured in the font it was drawn in, as bold
    // letters are usually wider than plain ones.
    const auto draw = [&](const QString& piece, const QFont& font) {
      painter->setFont(font);
      painter->drawText(QRect(x, area.top(), area.right() - x, area.height()), Qt::AlignVCenter | Qt::AlignLeft, piece);
      x += QFontMetrics(font).horizontalAdvance(piece);
    };
    if (at < 0) {
      draw(shown, item.font);
    } else {
      draw(shown.left(at), item.font);
      draw(shown.mid(at, match.size()), bold);
      draw(shown.mid(at + match.size()), item.font);
    }
    painter->restore();
  }
};

// A snippet's text without its marks, and the first piece that matched.
std::pair<QString, QString> SnippetText(const std::string& snippet) {
  // The bytes are gathered first and converted at the end, since a UTF-8 letter can take several
  // of them and converting one by one would spoil it.
  std::string text, match;
  bool inMatch = false, first = true;
  for (const char c : snippet) {
    if (c == library::kMatchStart) {
      inMatch = true;
      continue;
    }
    if (c == library::kMatchEnd) {
      inMatch = false;
      // The first piece ends the gathering only if it held something, so an empty marked piece is
      // passed over. With marks shown as brackets, "a [big] dog [bit]" gives the text "a big dog
      // bit" and the match "big".
      first = first && match.empty();
      continue;
    }
    text += c;
    if (inMatch && first) match += c;
  }
  return {FromUtf8(text), FromUtf8(match)};
}

}  // namespace

// Returns the sender it replaces, so a caller can put it back afterwards. An empty sender restores
// the dialog, so CurrentDeviceSender never holds one that cannot be called.
LibraryWindow::DeviceSender LibraryWindow::SetDeviceSender(DeviceSender sender) {
  DeviceSender previous = std::move(CurrentDeviceSender());
  CurrentDeviceSender() = sender ? std::move(sender) : DeviceSender(OpenSendDialog);
  return previous;
}

// One less than Cores() leaves room for the window's own thread: 8 gives 7, and 1 gives 1 rather
// than 0.
int LibraryWindow::ReadingThreads() { return std::max(1, WorkerPool::Cores() - 1); }

QString LibraryWindow::RememberedFolder() { return Memory().value(QString::fromLatin1(kFolderKey)).toString(); }

// The order matters: the views need filter_, ShowGrid and ShowList need both the views and the
// named actions, and UpdateActions needs the grid's selection model and the actions.
LibraryWindow::LibraryWindow() {
  setWindowTitle(QStringLiteral("Library – Quarvel"));
  resize(900, 640);
  model_ = new LibraryModel(
      kCoverSize,
      [this](const QString& path) {
        // The model exists before the loader does and outlives it, so covers_ can be null here.
        if (covers_) covers_->Request(path);
      },
      this);
  filter_ = new LibraryFilter(this);
  filter_->setSourceModel(model_);
  covers_ = std::make_unique<CoverLoader>(
      this, kCoverSize, [this](const QString& path, const QImage& cover) { model_->CoverReady(path, cover); });
  BuildViews();
  BuildActions();
  // Any value but "list", including none on a first run, shows the covers.
  if (Memory().value(QString::fromLatin1(kViewKey)).toString() == QLatin1String("list"))
    ShowList();
  else
    ShowGrid();
  UpdateActions();
}

// StopWork is repeated here for a window deleted without being closed; after a close it finds no
// thread left to join.
LibraryWindow::~LibraryWindow() {
  StopWork();
  // The views and the model go with the window's children, after its
  // members: they ask no cover of a loader that is gone.
  grid_->setModel(nullptr);
  list_->setModel(nullptr);
  // Destroying the loader joins its thread, which must happen while the window, the context of its
  // calls, still exists.
  covers_.reset();
}

void LibraryWindow::BuildViews() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(6, 6, 6, 0);

  search_ = new QLineEdit(central);
  search_->setObjectName(QStringLiteral("search"));
  search_->setPlaceholderText(QStringLiteral("Filter by title or author; Enter searches the books' text"));
  search_->setAccessibleName(QStringLiteral("Search books"));
  search_->setAccessibleDescription(
      QStringLiteral("Typing filters the books by title and author; Enter searches their text"));
  search_->setClearButtonEnabled(true);
  // Clearing the field in code comes through here too. SetText also ends the path filter left by a
  // text search, so any change of the field brings back the books that search had hidden.
  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
    Guarded([&] {
      filter_->SetText(text);
      if (text.isEmpty()) hits_->hide();
    });
  });
  connect(search_, &QLineEdit::returnPressed, this, [this] { Guarded([this] { SearchText(search_->text()); }); });
  search_->installEventFilter(this);
  layout->addWidget(search_);

  auto* splitter = new QSplitter(Qt::Vertical, central);
  views_ = new QStackedWidget(splitter);
  grid_ = new QListView(views_);
  grid_->setObjectName(QStringLiteral("grid"));
  grid_->setAccessibleName(QStringLiteral("Books as covers"));
  grid_->setViewMode(QListView::IconMode);
  grid_->setIconSize(kCoverSize);
  grid_->setGridSize(kGridCell);
  grid_->setUniformItemSizes(true);
  grid_->setResizeMode(QListView::Adjust);
  grid_->setMovement(QListView::Static);
  grid_->setWordWrap(true);
  grid_->setTextElideMode(Qt::ElideRight);
  // Laid out a screenful at a time: thousands of books appear at once.
  grid_->setLayoutMode(QListView::Batched);
  grid_->setBatchSize(200);
  grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  grid_->setItemDelegate(new CoverDelegate(grid_));
  grid_->setModel(filter_);
  grid_->setModelColumn(LibraryModel::Title);

  list_ = new QTableView(views_);
  list_->setObjectName(QStringLiteral("list"));
  list_->setAccessibleName(QStringLiteral("Books as a list"));
  list_->setModel(filter_);
  // One selection serves both views, so switching between them keeps it and SelectedPaths needs to
  // ask only the grid. This has to come after both setModel calls, because setModel gives a view a
  // new selection model of its own.
  list_->setSelectionModel(grid_->selectionModel());
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSortingEnabled(true);
  // The sort is done by the shared filter, so the order chosen in the list's header is also the
  // order of the covers.
  list_->sortByColumn(LibraryModel::Title, Qt::AscendingOrder);
  list_->setShowGrid(false);
  list_->setAlternatingRowColors(true);
  list_->setWordWrap(false);
  list_->verticalHeader()->hide();
  // A small cover before each title, at the height of a row.
  const QSize smallCover(kCoverSize.width() * 22 / kCoverSize.height(), 22);
  // The width is 96 * 22 / 128 = 16 in whole numbers. Multiplying first matters: 22 / 128 alone
  // would be 0. The row below is then at least 26 high.
  list_->setIconSize(smallCover);
  list_->verticalHeader()->setDefaultSectionSize(std::max(list_->fontMetrics().height(), smallCover.height()) + 4);
  list_->horizontalHeader()->setSectionResizeMode(LibraryModel::Title, QHeaderView::Stretch);
  list_->horizontalHeader()->setSectionResizeMode(LibraryModel::Author, QHeaderView::Interactive);
  list_->setColumnWidth(LibraryModel::Author, 200);
  views_->addWidget(grid_);
  views_->addWidget(list_);
  // Activating one book opens all that are selected, as ReadSelected works on the selection and
  // not on the activated index.
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(grid_), static_cast<QAbstractItemView*>(list_)})
    connect(view, &QAbstractItemView::activated, this, [this] { Guarded([this] { ReadSelected(); }); });
  // One connection covers the list as well, because the selection model is shared.
  connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateActions(); });

  hits_ = new QTreeWidget(splitter);
  hits_->setObjectName(QStringLiteral("hits"));
  hits_->setAccessibleName(QStringLiteral("Chapters that match"));
  hits_->setColumnCount(3);
  hits_->setHeaderLabels({QStringLiteral("Book"), QStringLiteral("Chapter"), QStringLiteral("Text")});
  hits_->setRootIsDecorated(false);
  hits_->setUniformRowHeights(true);
  hits_->setAlternatingRowColors(true);
  hits_->setColumnWidth(0, 200);
  hits_->setColumnWidth(1, 180);
  hits_->setItemDelegateForColumn(2, new MatchDelegate(hits_));
  hits_->hide();
  // Column 0 carries the hit's position in hitRows_, put there by ShowHits.
  connect(hits_, &QTreeWidget::itemActivated, this,
          [this](QTreeWidgetItem* item, int) { Guarded([&] { OpenHit(item->data(0, Qt::UserRole).toInt()); }); });
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  layout->addWidget(splitter, 1);
  setCentralWidget(central);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  status_->setAccessibleName(QStringLiteral("Library status"));
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("progress"));
  progress_->setAccessibleName(QStringLiteral("Books read"));
  progress_->setMaximumWidth(240);
  progress_->hide();
  statusBar()->addWidget(status_, 1);
  statusBar()->addPermanentWidget(progress_);
}

// The first argument of `make` is the object name by which ActionNamed finds the action again.
// UpdateActions, ShowGrid and ShowList use what it finds without a null test, so a name changed
// here must be changed there too.
void LibraryWindow::BuildActions() {
  const auto make = [this](const char* name, const QString& text, std::function<void()> f,
                           QList<QKeySequence> keys = {}) { return AddAction(this, name, text, std::move(f), keys); };
  const auto standard = [](QKeySequence::StandardKey key) { return QKeySequence::keyBindings(key); };

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(make(
      "openLibrary", QStringLiteral("Open &Library…"), [this] { ChooseFolder(); }, standard(QKeySequence::Open)));
  file->addAction(make(
      "reload", QStringLiteral("&Reload"), [this] { StartLoading(); }, standard(QKeySequence::Refresh)));
  file->addSeparator();
  file->addAction(make(
      "close", QStringLiteral("&Close"), [this] { close(); }, standard(QKeySequence::Close)));

  QMenu* book = menuBar()->addMenu(QStringLiteral("&Book"));
  book->addAction(make("read", QStringLiteral("&Read"), [this] { ReadSelected(); }));
  book->addAction(make("convert", QStringLiteral("Convert to &EPUB"), [this] { ConvertSelected(); },
                       {QKeySequence(Qt::CTRL | Qt::Key_E)}));
  book->addAction(make("check", QStringLiteral("&Check"), [this] { CheckSelected(); }));
  book->addAction(make("extract", QStringLiteral("E&xtract…"), [this] { ExtractSelected(); }));
  book->addAction(make("send", QStringLiteral("&Send to Device…"), [this] { SendSelected(); }));
  book->addSeparator();
  book->addAction(make("edit", QStringLiteral("Edit &Information…"), [this] { EditSelected(); },
                       {QKeySequence(Qt::CTRL | Qt::Key_I)}));

  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  auto* group = new QActionGroup(this);
  QAction* grid =
      make("showGrid", QStringLiteral("&Covers"), [this] { ShowGrid(); }, {QKeySequence(Qt::CTRL | Qt::Key_1)});
  QAction* list =
      make("showList", QStringLiteral("&List"), [this] { ShowList(); }, {QKeySequence(Qt::CTRL | Qt::Key_2)});
  // The group is exclusive, so checking one of the two actions unchecks the other; ShowGrid and
  // ShowList rely on that and only ever check their own.
  for (QAction* a : {grid, list}) {
    a->setCheckable(true);
    group->addAction(a);
    view->addAction(a);
  }
  view->addSeparator();
  view->addAction(make(
      "find", QStringLiteral("&Search"),
      [this] {
        search_->setFocus();
        search_->selectAll();
      },
      standard(QKeySequence::Find)));

  QToolBar* tools = addToolBar(QStringLiteral("Library"));
  tools->setObjectName(QStringLiteral("tools"));
  tools->setMovable(false);
  tools->addAction(grid);
  tools->addAction(list);
  tools->addSeparator();
  tools->addAction(ActionNamed(QStringLiteral("read")));
  tools->addAction(ActionNamed(QStringLiteral("convert")));
  tools->addAction(ActionNamed(QStringLiteral("edit")));
}

// Looks only among the window's direct children and returns null for a name no action bears.
QAction* LibraryWindow::ActionNamed(const QString& objectName) const {
  return findChild<QAction*>(objectName, Qt::FindDirectChildrenOnly);
}

bool LibraryWindow::GridShown() const { return views_->currentWidget() == grid_; }

void LibraryWindow::ShowGrid() {
  views_->setCurrentWidget(grid_);
  ActionNamed(QStringLiteral("showGrid"))->setChecked(true);
  Memory().setValue(QString::fromLatin1(kViewKey), QStringLiteral("grid"));
}

void LibraryWindow::ShowList() {
  views_->setCurrentWidget(list_);
  ActionNamed(QStringLiteral("showList"))->setChecked(true);
  Memory().setValue(QString::fromLatin1(kViewKey), QStringLiteral("list"));
}

// A row selected in the list gives an index for each of its five columns, so only the Title ones
// are kept: three rows give fifteen indexes and three paths. Rows are those of the filter, so the
// paths come in the order shown, not the order of clicking.
QStringList LibraryWindow::SelectedPaths() const {
  QModelIndexList rows;
  for (const QModelIndex& index : grid_->selectionModel()->selectedIndexes())
    if (index.column() == LibraryModel::Title) rows.push_back(index);
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  QStringList paths;
  for (const QModelIndex& index : rows) paths.push_back(index.data(LibraryModel::kPathRole).toString());
  return paths;
}

// Convert and Check share the one job thread and are off while it runs. Extract and Edit work on a
// single book. This must be called again whenever the selection or jobRunning_ changes.
void LibraryWindow::UpdateActions() {
  const qsizetype selected = SelectedPaths().size();
  const bool any = selected > 0;
  ActionNamed(QStringLiteral("read"))->setEnabled(any);
  ActionNamed(QStringLiteral("convert"))->setEnabled(any && !jobRunning_);
  ActionNamed(QStringLiteral("check"))->setEnabled(any && !jobRunning_);
  ActionNamed(QStringLiteral("extract"))->setEnabled(selected == 1);
  ActionNamed(QStringLiteral("edit"))->setEnabled(selected == 1);
  ActionNamed(QStringLiteral("send"))->setEnabled(any);
}

void LibraryWindow::ChooseFolder() {
  const QString start = folder_.isEmpty() ? QDir::homePath() : folder_;
  const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Open Library"), start);
  if (!chosen.isEmpty()) OpenFolder(chosen);
}

// Clearing the field also resets the filter through textChanged. The hits go with hitRows_, since
// the tree's items hold positions in it.
void LibraryWindow::OpenFolder(const QString& folder) {
  folder_ = folder;
  Memory().setValue(QString::fromLatin1(kFolderKey), folder);
  setWindowTitle(QStringLiteral("%1 – Library – Quarvel").arg(QDir(folder).dirName()));
  search_->clear();
  hits_->clear();
  hits_->hide();
  hitRows_.clear();
  StartLoading();
}

// Both flags are raised before any join, so loader and job wind down side by side. A search has no
// flag and is waited for to its end. Joined threads are no longer joinable, so calling this twice
// does no harm.
void LibraryWindow::StopWork() {
  for (const auto& cancel : {cancel_, jobCancel_})
    if (cancel) cancel->store(true);
  for (std::thread* t : {&loader_, &searcher_, &job_})
    if (t->joinable()) t->join();
}

// Serves both a new folder and a reload. An earlier load is cancelled and joined first, as
// assigning to a std::thread that is still joinable ends the program.
void LibraryWindow::StartLoading() {
  if (folder_.isEmpty()) return;
  if (cancel_) cancel_->store(true);
  if (loader_.joinable()) loader_.join();
  // Joining the old loader does not remove calls it has already queued; the new number makes them
  // do nothing when they run.
  const uint64_t generation = ++generation_;
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  loaded_ = false;
  // Until LoadFinished sets them again, searches see no index in memory. Dropping the old one here
  // keeps a search from using the last folder's index.
  memoryIndex_.reset();
  indexInMemory_ = false;
  model_->SetBooks({});
  // While titles come in, rows stay where they are: a grid that sorted
  // itself on every book read would move under the reader. Sorted once
  // when all are in.
  filter_->setDynamicSortFilter(false);
  status_->setText(QStringLiteral("Looking for books in %1…").arg(folder_));
  // A range of 0 to 0 shows a busy bar until the number of books is known.
  progress_->setRange(0, 0);
  progress_->show();

  // The folder is copied for the thread, because folder_ belongs to the window's thread and can
  // change.
  const std::string folder = FileName(folder_);
  loader_ = std::thread([this, generation, cancel = cancel_, folder] {
    // What the window hears from here, dropped when a later load has begun
    // or the window is gone.
    const auto post = [this, generation](std::function<void()> f) {
      QMetaObject::invokeMethod(
          this,
          [this, generation, f = std::move(f)] {
            // Compared on the window's thread, where generation_ is also changed, so no lock is
            // needed. If load 4 queued this call and a reload has since made the number 5, nothing
            // happens.
            if (generation == generation_) Guarded(f);
          },
          Qt::QueuedConnection);
    };
    try {
      std::vector<library::FoundBook> books;
      std::vector<std::pair<QString, qint64>> files;
      for (library::FoundBook& b :
           library::FindBooks({folder}, true, [](const EQuarvelError& e) { return frontend::ErrorText(e); })) {
        if (!b.error.empty()) continue;  // a folder that cannot be listed, a file that cannot be read
        std::error_code ec;
        const auto size = std::filesystem::file_size(b.path, ec);
        // `files` and `books` must grow in step: bookDone gives a position that BookRead takes as
        // the model's row, so a book skipped in one has to be skipped in the other. A size that
        // cannot be read counts as 0 and does not stop the load.
        files.emplace_back(FromFileName(b.path), ec ? 0 : static_cast<qint64>(size));
        books.push_back(std::move(b));
      }
      // Queued before any BookRead, and queued calls to one object run in their order, so the rows
      // exist by the time their records arrive.
      post([this, files] {
        model_->SetBooks(files);
        status_->setText(Counted(static_cast<qsizetype>(files.size()), "book", "books"));
        progress_->setRange(0, static_cast<int>(files.size()));
      });

      std::shared_ptr<library::SearchIndex> index;
      try {
        // If the cache folder or its index cannot be opened, the load goes on with an index in
        // memory. indexInMemory_ then tells SearchText not to look for one on disk.
        index = std::make_shared<library::SearchIndex>(library::OpenCacheFolder());
      } catch (const EQuarvelError& e) {
        const QString why = FromUtf8(frontend::ErrorText(e));
        post([this, why] {
          indexInMemory_ = true;
          status_->setText(
              QStringLiteral("The index cannot be kept (%1); the text is searched once the books are read").arg(why));
        });
        index = std::make_shared<library::SearchIndex>();
      }
      std::vector<std::pair<size_t, library::BookRecord>> batch;
      auto last = std::chrono::steady_clock::now();
      const auto flush = [&] {
        if (batch.empty()) return;
        post([this, done = std::move(batch)] {
          for (const auto& [i, record] : done) model_->BookRead(static_cast<int>(i), record);
        });
        // A vector that has been moved from holds nothing one can count on; clearing it makes it
        // fit for the next batch.
        batch.clear();
      };
      library::UpdateSettings settings;
      settings.jobs = ReadingThreads();
      // A bare pointer is enough, as the thread's own copy of `cancel` keeps the flag alive even
      // after cancel_ is replaced.
      settings.cancel = cancel.get();
      settings.describeError = [] { return frontend::CurrentErrorText(); };
      settings.bookDone = [&](size_t i, const library::BookRecord& record) {
        batch.emplace_back(i, record);
        // Records wait until 100 ms have passed since the last report, to spare the window a
        // repaint for each book. Books done at 30, 70 and 110 ms go over together at 110.
        if (std::chrono::steady_clock::now() - last < kReportEvery) return;
        last = std::chrono::steady_clock::now();
        flush();
      };
      settings.progress = [&](size_t done, size_t) {
        post([this, done] { progress_->setValue(static_cast<int>(done)); });
      };
      // A damaged index is rebuilt and filled once more; if it is damaged again, the error goes to
      // the outer handler instead of looping. Rows already reported may be reported again, which
      // only overwrites them.
      for (int attempt = 0;; ++attempt) {
        try {
          library::UpdateIndex(*index, books, {folder}, settings);
          break;
        } catch (const library::EDamagedIndex&) {
          if (attempt > 0) throw;
          index->Rebuild();
        }
      }
      // Sends the records gathered since the last report. It has to come before LoadFinished is
      // queued, or its count of unreadable books would miss them.
      flush();
      // An index in memory lives on for the searches; a file's is opened by each.
      std::shared_ptr<library::SearchIndex> memory = index->Path().empty() ? index : nullptr;
      // Lets go of an index on disk before the window hears that the load is over; one in memory
      // is kept alive by `memory`.
      index.reset();
      post([this, memory] { LoadFinished(memory); });
    } catch (...) {
      // An exception leaving a thread's function would end the program, so everything is caught
      // here and turned into text for the status line.
      const QString why = FromUtf8(frontend::CurrentErrorText());
      post([this, why] {
        // LoadFinished writes the status line itself, so the error has to be written after it.
        LoadFinished(nullptr);
        status_->setText(QStringLiteral("The books could not all be read: %1").arg(why));
      });
    }
  });
}

// Queued as the loader's last step, so the join waits only for the thread to return. A null
// `memoryIndex` means that searches open the index on disk.
void LibraryWindow::LoadFinished(std::shared_ptr<library::SearchIndex> memoryIndex) {
  if (loader_.joinable()) loader_.join();
  loaded_ = true;
  memoryIndex_ = std::move(memoryIndex);
  progress_->hide();
  // Kept as an index of the model, because the row in the filter changes with the sort below. It
  // is mapped back afterwards so the views can scroll to the same book.
  const QModelIndex current = filter_->mapToSource(grid_->currentIndex());
  filter_->setDynamicSortFilter(true);
  filter_->invalidate();
  if (current.isValid()) {
    const QModelIndex shown = filter_->mapFromSource(current);
    grid_->scrollTo(shown);
    list_->scrollTo(shown);
  }
  int unreadable = 0;
  for (int row = 0; row < model_->rowCount(); ++row)
    unreadable += model_->Book(row).condition == BookCondition::Unreadable ? 1 : 0;
  QString text = Counted(model_->rowCount(), "book", "books");
  if (unreadable > 0) text += QStringLiteral(", %1 cannot be read").arg(unreadable);
  status_->setText(text);
}

// Takes one of three ways: an index in memory is searched at once on this thread; one still being
// filled by the loader cannot be searched yet; otherwise a thread opens the index on disk. A query
// without words only clears the hits.
void LibraryWindow::SearchText(const QString& text) {
  const library::Query query = library::ParseQuery(text.toStdString());
  if (query.Empty()) {
    hits_->clear();
    hits_->hide();
    hitRows_.clear();
    return;
  }
  // Gathered here because the model belongs to the window's thread. Books not read yet have no id,
  // so a search during a load covers only those read so far.
  const std::vector<int64_t> ids = model_->IndexedIds();
  if (memoryIndex_) {
    ShowHits(library::SearchBooks(*memoryIndex_, query, ids), text);
    return;
  }
  if (indexInMemory_) {
    status_->setText(QStringLiteral("The text can be searched once the books are read"));
    return;
  }
  // Waits for an earlier search to end. The new number then makes its result, possibly queued
  // already, be dropped on arrival.
  if (searcher_.joinable()) searcher_.join();
  const uint64_t generation = ++searchGeneration_;
  searching_ = true;
  status_->setText(QStringLiteral("Searching…"));
  searcher_ = std::thread([this, query, ids, generation, text] {
    std::vector<library::Hit> hits;
    QString problem;
    try {
      // The thread opens an index object of its own and shares none with the loader, which may be
      // writing at the same time.
      library::SearchIndex index(library::OpenCacheFolder());
      hits = library::SearchBooks(index, query, ids);
    } catch (...) {
      problem = FromUtf8(frontend::CurrentErrorText());
    }
    QMetaObject::invokeMethod(
        this,
        [this, generation, text, problem, hits = std::move(hits)]() mutable {
          // Only the latest search may show its hits or clear searching_; an overtaken one leaves
          // both to its successor.
          if (generation != searchGeneration_) return;
          searching_ = false;
          if (!problem.isEmpty()) {
            status_->setText(QStringLiteral("The text cannot be searched: %1").arg(problem));
            return;
          }
          Guarded([&] { ShowHits(std::move(hits), text); });
        },
        Qt::QueuedConnection);
  });
}

// Tree items and hitRows_ are filled in the same order and must be cleared together, as OpenHit
// finds a hit by the number stored in its item.
void LibraryWindow::ShowHits(std::vector<library::Hit> hits, const QString& query) {
  hits_->clear();
  hitRows_.clear();
  for (const library::Hit& h : hits) {
    auto [text, match] = SnippetText(h.snippet);
    LibraryHit row{FromFileName(h.path), FromUtf8(h.title), FromUtf8(h.chapter), h.entry, text, match};
    auto* item = new QTreeWidgetItem(hits_, {row.book, row.chapter, row.text});
    // The size before the row is added is the position it is about to take.
    item->setData(0, Qt::UserRole, static_cast<int>(hitRows_.size()));
    item->setToolTip(0, row.path);
    item->setToolTip(2, row.text);
    item->setData(2, MatchDelegate::kMatchRole, row.match);
    hitRows_.push_back(std::move(row));
  }
  hits_->show();
  // The books shown are those that hold the text, until the field changes.
  QSet<QString> books;
  // A set, since several chapters of one book can match. With no hits it stays empty, and the
  // filter then hides every book.
  for (const LibraryHit& h : hitRows_) books.insert(h.path);
  filter_->SetPaths(books);
  status_->setText(hitRows_.empty()
                       ? QStringLiteral("No chapter holds \"%1\"").arg(query)
                       : QStringLiteral("%1 hold \"%2\"")
                             .arg(Counted(static_cast<qsizetype>(hitRows_.size()), "chapter", "chapters"), query));
  if (!hitRows_.empty()) hits_->setCurrentItem(hits_->topLevelItem(0));
}

// Opens the book at the chapter and then looks for the words that matched. A row out of range, or
// a window that could not open the book, ends it quietly.
void LibraryWindow::OpenHit(int row) {
  if (row < 0 || static_cast<size_t>(row) >= hitRows_.size()) return;
  const LibraryHit& hit = hitRows_[static_cast<size_t>(row)];
  ReadingWindow* window = OpenReadingWindow(hit.path);
  if (!window || !window->HasBook()) return;
  window->GoTo(hit.entry);
  if (!hit.match.isEmpty()) window->Find(hit.match);
}

void LibraryWindow::ReadSelected() {
  const QStringList paths = SelectedPaths();
  // With 25 books selected, the first ten in the order shown are opened and the rest are left.
  for (qsizetype i = 0; i < paths.size() && i < kMostOpened; ++i) OpenReadingWindow(paths[i]);
}

// Runs `work` for each path on the job thread and shows all its lines in one message at the end.
// `work` must not touch widgets or the model. One that throws adds its error as that book's line,
// and the next book follows. A call while a job runs is ignored.
void LibraryWindow::RunJob(const QString& title, const QStringList& paths,
                           std::function<QString(const QString&)> work) {
  if (jobRunning_ || paths.isEmpty()) return;
  if (job_.joinable()) job_.join();
  jobRunning_ = true;
  UpdateActions();
  const auto cancel = std::make_shared<std::atomic<bool>>(false);
  jobCancel_ = cancel;
  job_ = std::thread([this, title, paths, work = std::move(work), cancel] {
    QStringList lines;
    // The flag is looked at between books only, so closing the window waits for the book in hand.
    for (qsizetype i = 0; i < paths.size() && !cancel->load(); ++i) {
      QMetaObject::invokeMethod(
          this,
          [this, title, i, n = paths.size()] {
            status_->setText(QStringLiteral("%1: %2 of %3…").arg(title).arg(i + 1).arg(n));
          },
          Qt::QueuedConnection);
      try {
        lines.push_back(work(paths[i]));
      } catch (...) {
        lines.push_back(QStringLiteral("%1: %2").arg(paths[i], FromUtf8(frontend::CurrentErrorText())));
      }
    }
    QMetaObject::invokeMethod(
        this,
        [this, title, lines] {
          // Joined before jobRunning_ is cleared, so the actions come back only when job_ is free
          // for a new thread.
          if (job_.joinable()) job_.join();
          jobRunning_ = false;
          UpdateActions();
          status_->setText(QStringLiteral("%1: done").arg(title));
          ShowMessageBox(TMessageKind::Information, title + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')));
        },
        Qt::QueuedConnection);
  });
}

// Whatever the conversion reports is gathered into one text and trimmed, because RunJob puts each
// book's text on a line of its own. The lambda captures nothing of the window, as it runs on the
// job thread.
void LibraryWindow::ConvertSelected() {
  RunJob(QStringLiteral("Convert to EPUB"), SelectedPaths(), [](const QString& path) {
    QString said;
    RunConversion(FileName(path), TConvertTexts(), [&](const std::string& line) { said += FromUtf8(line); });
    return said.trimmed();
  });
}

void LibraryWindow::CheckSelected() {
  RunJob(QStringLiteral("Check"), SelectedPaths(), [](const QString& path) {
    const BookCheck check = CheckBook(FileName(path), WorkerPool::Shared(), {});
    // A failure of the whole check is told before Sound() is asked, and the problems of single
    // entries come last.
    if (check.failure) return QStringLiteral("%1: %2").arg(path, FromUtf8(frontend::ProbeText(*check.failure)));
    if (check.Sound()) return QStringLiteral("%1: sound, %2").arg(path, Counted(check.entries, "entry", "entries"));
    QStringList problems;
    // A problem with an entry number is led by that entry's label; one with number 0 is given as
    // bare text.
    for (const BookProblem& p : check.problems)
      problems.push_back(FromUtf8(p.entry ? frontend::EntryLabel(p.entry, p.name) + ": " + p.text : p.text));
    return QStringLiteral("%1: %2").arg(path, problems.join(QStringLiteral("; ")));
  });
}

void LibraryWindow::ExtractSelected() {
  const QStringList paths = SelectedPaths();
  if (paths.size() != 1) return;
  // Made without a parent, so the library window does not own it; it deletes itself when closed.
  auto* form = new TForm1;
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->SetCommandLine({});
  form->Show();
  // A book is handed over only if the form has loaded its language; otherwise the form stays open
  // without one.
  if (form->LanguageLoaded()) form->ChooseBook(paths.front());
}

void LibraryWindow::SendSelected() {
  const QStringList paths = SelectedPaths();
  if (!paths.isEmpty()) CurrentDeviceSender()(this, paths);
}

void LibraryWindow::EditSelected() {
  const QStringList paths = SelectedPaths();
  if (paths.size() != 1) return;
  const QString path = paths.front();
  // Read afresh from the book and not taken from the model, which has no genre or publisher. A
  // book that cannot be read raises here, before any dialog appears.
  const InfoFields before = ReadInfoFields(FileName(path));

  QDialog dialog(this);
  dialog.setWindowTitle(QStringLiteral("Edit Information"));
  auto* form = new QFormLayout(&dialog);
  const std::pair<const char*, const std::string*> rows[] = {{"&Title:", &before.title},
                                                             {"&Author:", &before.author},
                                                             {"&Genre:", &before.genre},
                                                             {"&Publisher:", &before.publisher}};
  std::vector<QLineEdit*> fields;
  // The mnemonic and the colon are taken off for the names: "&Title:" becomes "Title:", then
  // "Title", with "title" as object name. The order of `rows` is the order in which `after` is put
  // together below.
  for (const auto& [label, value] : rows) {
    auto* field = new QLineEdit(FromUtf8(*value), &dialog);
    QString name = QString::fromLatin1(label).remove(QLatin1Char('&'));
    name.chop(1);
    field->setAccessibleName(name);
    field->setObjectName(name.toLower());
    form->addRow(QString::fromLatin1(label), field);
    fields.push_back(field);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) return;
  // Trimmed, so a field holding only spaces counts as empty and its entry is removed from the
  // record.
  const auto text = [&](size_t i) { return fields[i]->text().trimmed().toStdString(); };
  const InfoFields after{text(0), text(1), text(2), text(3)};
  WriteInfoFields(FileName(path), before, after);
  // Reached only when the write did not raise, so after a failure the list keeps showing the old
  // title and author.
  model_->SetFacts(path, FromUtf8(after.title.empty() ? before.title : after.title), FromUtf8(after.author));
}

// From the search field, Down goes to the books (or the chapters found) and
// Escape empties the field: no mouse is needed.
bool LibraryWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Down) {
      // The chapters found come first while they are visible and not empty, else whichever view of
      // the books is showing.
      QAbstractItemView* to = hits_->isVisible() && hits_->topLevelItemCount() > 0
                                  ? static_cast<QAbstractItemView*>(hits_)
                                  : static_cast<QAbstractItemView*>(views_->currentWidget() == grid_
                                                                        ? static_cast<QAbstractItemView*>(grid_)
                                                                        : list_);
      to->setFocus();
      // A view without a current item gets its first, so the arrow keys and Enter have something
      // to act on. Returning true keeps the key from the search field.
      if (!to->currentIndex().isValid() && to->model()->rowCount() > 0) to->setCurrentIndex(to->model()->index(0, 0));
      return true;
    }
    // With the field already empty, Escape is passed on like any other key.
    if (key == Qt::Key_Escape && !search_->text().isEmpty()) {
      search_->clear();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// The threads are joined before the close goes on, because a window with WA_DeleteOnClose is
// deleted after it. The window does not respond while they finish.
void LibraryWindow::closeEvent(QCloseEvent* event) {
  StopWork();
  QMainWindow::closeEvent(event);
}

// Takes the folder given, else the remembered one, and asks only when that is empty or no longer a
// folder. Cancelling the question returns null and makes no window. The window returned deletes
// itself on closing, so a caller must not delete it or keep the pointer past that.
LibraryWindow* OpenLibraryWindow(const QString& folder) {
  QString chosen = folder.isEmpty() ? LibraryWindow::RememberedFolder() : folder;
  if (chosen.isEmpty() || !QFileInfo(chosen).isDir())
    chosen = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Open Library"), QDir::homePath());
  if (chosen.isEmpty()) return nullptr;
  auto* window = new LibraryWindow;
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  window->OpenFolder(chosen);
  return window;
}

}  // namespace quarvel::app
