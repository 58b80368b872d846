// SPDX-License-Identifier: MIT
// The reading window's side panel (cover, details, contents, bookmarks and
// what a search found) and its find bar.

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/Application.h"
#include "app/reading/ReadingWindow.h"
#include "base/TextFold.h"
#include "base/Utf8.h"

namespace quarvel::app {

namespace {

// Fills the side panel from the session and turns clicks, keys and search results into page
// changes. Contents, bookmarks and hits live in the session; the widgets hold indices or copies of
// them, so a change goes to the session first and the list is filled again after it. Find starts
// the session's search, AddFound and FindProgress take in what it reports, and StepToMatch picks
// the match to show. Its two meeting points are findFrom_, the page the search began at, and
// pendingFind_, the direction of a step still waiting for pages to be read.
constexpr int kCoverWidth = 180;
// Words a bookmark is named by when the reader gives it no name.
constexpr int kBookmarkWords = 8;
// Which hit of the session a line of the found list stands for.
constexpr int kHitRole = Qt::UserRole;
// Set on the page rows of the found list, while kHitRole is set on the hit rows below them. A page
// row therefore has no valid kHitRole, which is how a click on it is told from one on a hit.
constexpr int kChapterRole = Qt::UserRole + 1;
// Where the match lies in a hit's text: its first character and length.
constexpr int kMatchRole = Qt::UserRole + 2;
// Characters of the words before a match that a line of the list shows: the
// match stands near its start, however narrow the panel.
constexpr int kWordsBeforeShown = 24;

// A hit of the list: the words around it, the match in bold.
class HitDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Draws the row in two passes: the style paints everything but the text, then the text goes on
  // top in three runs, with the middle one bold. A row without kMatchRole, such as a page row,
  // gives a null point and is drawn the usual way. Hit rows are not taken for it, as their match
  // starts at 1 or later, after the leading "…".
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QPoint match = index.data(kMatchRole).toPoint();
    if (match.isNull()) return QStyledItemDelegate::paint(painter, option, index);
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    const QString text = o.text;
    // The text is cleared only after a copy is taken, so the style paints the background and
    // selection without also writing the words that are drawn by hand below.
    o.text.clear();
    QStyle* style = o.widget ? o.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &o, painter, o.widget);
    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &o, o.widget).adjusted(2, 0, -2, 0);
    painter->save();
    painter->setPen(o.palette.color(o.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    QFont bold = o.font;
    bold.setBold(true);
    int x = area.left();
    // The point holds a start and a length, not two positions. For "…the cat sat…" with (5, 3) the
    // runs are "…the ", "cat" and " sat…".
    const QString runs[3] = {text.left(match.x()), text.mid(match.x(), match.y()), text.mid(match.x() + match.y())};
    for (int i = 0; i < 3 && x < area.right(); ++i) {
      const QFont& font = i == 1 ? bold : o.font;
      const QFontMetrics metrics(font);
      const QString shown = metrics.elidedText(runs[i], Qt::ElideRight, area.right() - x);
      painter->setFont(font);
      painter->drawText(QRect(x, area.top(), area.right() - x, area.height()), Qt::AlignVCenter | Qt::TextSingleLine,
                        shown);
      // Measured with the font the run was drawn in, as bold letters are mostly wider; with the
      // plain font's width the words after the match would run into it.
      x += metrics.horizontalAdvance(shown);
    }
    painter->restore();
  }
};

// The length is passed along, so a zero byte inside the text does not end it early.
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString EscapeHtml(const QString& s) { return s.toHtmlEscaped(); }

// The matches of `finder` in `text` (the page as laid out), as positions of
// the page: [begin, end) in UTF-16 units, which a page's positions are.
std::vector<std::pair<int, int>> MatchesIn(const QString& text, const TextFinder& finder) {
  // The finder works on UTF-8 bytes, while the text cursor counts UTF-16 units, hence the
  // conversion here and the way back below.
  const std::string utf8 = text.toStdString();
  const std::vector<TextMatch> matches = finder.All(utf8);
  std::vector<std::pair<int, int>> positions;
  positions.reserve(matches.size());
  // Walk the UTF-8 and the UTF-16 side by side, once.
  size_t byte = 0;
  int unit = 0;
  // Moves both counters on to the byte `target` and gives the matching unit. It only goes forward,
  // so targets must come in ascending order. In "é😀x" the é takes 2 bytes and 1 unit, the emoji 4
  // bytes and 2 units, so a match on x at bytes [6, 7) becomes (3, 4).
  const auto advanceTo = [&](size_t target) {
    while (byte < target && byte < utf8.size()) {
      const Utf8Char c = DecodeUtf8At(utf8, byte);
      // A length of 0 counts as one byte; otherwise the walk would stand still there for good.
      const size_t length = c.length ? c.length : 1;
      byte += length;
      unit += c.codePoint >= 0x10000 ? 2 : 1;
    }
    return unit;
  };
  for (const TextMatch& m : matches) {
    const int begin = advanceTo(m.begin);
    positions.emplace_back(begin, advanceTo(m.end));
  }
  return positions;
}

}  // namespace

// --- The panel -------------------------------------------------------------------------------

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

  tabs_ = new QTabWidget(panel_);
  tabs_->setObjectName(QStringLiteral("PanelTabs"));
  tabs_->setDocumentMode(true);

  contents_ = new QTreeWidget(tabs_);
  contents_->setObjectName(QStringLiteral("Contents"));
  contents_->setAccessibleName(QStringLiteral("Contents"));
  contents_->setHeaderHidden(true);
  contents_->setColumnCount(1);
  contents_->setUniformRowHeights(true);
  // The row carries its target itself: the entry number in UserRole and the anchor in the role
  // after it, both set by FillContents. Rows that are only a notice, like the one shown while the
  // contents are read, have no flags and are turned away by the check on ItemIsEnabled.
  const auto go = [this](QTreeWidgetItem* item) {
    if (!item || !(item->flags() & Qt::ItemIsEnabled)) return;
    Guarded([&] {
      GoTo(item->data(0, Qt::UserRole).toInt(), item->data(0, Qt::UserRole + 1).toString().toStdString());
      // The reader goes on reading there: keys turn pages again.
      view_->setFocus();
    });
  };
  connect(contents_, &QTreeWidget::itemActivated, this, [go](QTreeWidgetItem* item, int) { go(item); });
  connect(contents_, &QTreeWidget::itemClicked, this, [go](QTreeWidgetItem* item, int) { go(item); });
  contents_->installEventFilter(this);

  auto* marks = new QWidget(tabs_);
  auto* marksLayout = new QVBoxLayout(marks);
  marksLayout->setContentsMargins(0, 0, 0, 0);
  bookmarks_ = new QListWidget(marks);
  bookmarks_->setObjectName(QStringLiteral("Bookmarks"));
  bookmarks_->setAccessibleName(QStringLiteral("Bookmarks"));
  bookmarks_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  bookmarks_->installEventFilter(this);
  connect(bookmarks_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    Guarded([&] {
      GoToBookmark(static_cast<size_t>(bookmarks_->row(item)));
      view_->setFocus();
    });
  });
  // Runs after a name was edited in the list. An empty name or one equal to the stored name is not
  // saved, so a change of the item that leaves its text alone writes nothing to the settings.
  connect(bookmarks_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    const int row = bookmarks_->row(item);
    if (row < 0 || static_cast<size_t>(row) >= session_->Bookmarks().size()) return;
    const QString name = item->text().trimmed();
    if (name.isEmpty() || name == session_->Bookmarks()[static_cast<size_t>(row)].name) return;
    Guarded([&] { session_->RenameBookmark(static_cast<size_t>(row), name); });
  });
  auto* buttons = new QHBoxLayout;
  auto* add = new QPushButton(QStringLiteral("&Add"), marks);
  add->setObjectName(QStringLiteral("AddBookmark"));
  auto* remove = new QPushButton(QStringLiteral("&Remove"), marks);
  remove->setObjectName(QStringLiteral("RemoveBookmark"));
  connect(add, &QPushButton::clicked, this, [this] {
    Guarded([this] {
      // The index the session gives is also the row, because FillBookmarks adds the items in the
      // session's order. The new bookmark opens for editing at once, and the name typed arrives
      // through itemChanged above.
      if (const auto index = AddBookmark()) bookmarks_->editItem(bookmarks_->item(static_cast<int>(*index)));
    });
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    Guarded([this] {
      const int row = bookmarks_->currentRow();
      if (row < 0) return;
      session_->RemoveBookmark(static_cast<size_t>(row));
      FillBookmarks();
      // The row that moved up becomes current, or the new last one. Removing row 2 of three gives
      // min(2, 1) = 1; removing the only row gives min(0, -1) = -1, which leaves no row current.
      bookmarks_->setCurrentRow(std::min(row, bookmarks_->count() - 1));
    });
  });
  buttons->addWidget(add);
  buttons->addWidget(remove);
  marksLayout->addWidget(bookmarks_, 1);
  marksLayout->addLayout(buttons);

  found_ = new QTreeWidget(tabs_);
  found_->setObjectName(QStringLiteral("Found"));
  found_->setAccessibleName(QStringLiteral("Found"));
  found_->setHeaderHidden(true);
  found_->setColumnCount(1);
  found_->installEventFilter(this);
  found_->setItemDelegate(new HitDelegate(found_));
  const auto goHit = [this](QTreeWidgetItem* item) {
    // Page rows have no hit number. Without this check their missing value would convert to 0 and
    // lead to the first hit.
    if (!item || !item->data(0, kHitRole).isValid()) return;
    Guarded([&] {
      GoToHit(item->data(0, kHitRole).toULongLong());
      view_->setFocus();
    });
  };
  connect(found_, &QTreeWidget::itemActivated, this, [goHit](QTreeWidgetItem* item, int) { goHit(item); });

  tabs_->addTab(contents_, QStringLiteral("&Contents"));
  tabs_->addTab(marks, QStringLiteral("&Bookmarks"));
  tabs_->addTab(found_, QStringLiteral("F&ound"));

  layout->addWidget(cover_);
  layout->addWidget(details_);
  layout->addWidget(tabs_, 1);
}

// Needs an open book, as it reads Book() without asking. The title and the other fields come from
// the book and go into a rich text label, so they are escaped; the window title is plain text and
// takes the title as it is. Fields that are empty get no line.
void ReadingWindow::FillPanel() {
  const BookMetadata meta = Book()->Metadata();
  setWindowTitle(FromUtf8(meta.title) + QStringLiteral(" – Quarvel"));
  QString html = QStringLiteral("<p><b>%1</b></p>").arg(EscapeHtml(FromUtf8(meta.title)));
  const std::pair<const char*, const std::string*> rows[] = {
      {"Author", &meta.author}, {"Publisher", &meta.publisher}, {"Genre", &meta.genre}, {"Date", &meta.date}};
  for (const auto& [label, value] : rows)
    if (!value->empty())
      html += QStringLiteral("%1: %2<br>").arg(QString::fromLatin1(label), EscapeHtml(FromUtf8(*value)));
  details_->setText(html);

  // Hidden first, so a book without a cover, or with one that cannot be decoded, does not keep
  // showing the cover of the book before it.
  cover_->hide();
  if (const auto& cover = Book()->Cover()) {
    QImage picture;
    if (picture.loadFromData(reinterpret_cast<const uchar*>(cover->bytes.data()),
                             static_cast<int>(cover->bytes.size()))) {
      // The picture is scaled in device pixels and then marked with the ratio, which keeps it
      // sharp on dense screens. At a ratio of 2 it is fitted into 360 × 540 pixels and shown in at
      // most 180 × 270; the proportions are kept.
      const qreal ratio = devicePixelRatioF();
      QPixmap pixmap = QPixmap::fromImage(picture.scaled(QSize(kCoverWidth, kCoverWidth * 3 / 2) * ratio,
                                                         Qt::KeepAspectRatio, Qt::SmoothTransformation));
      pixmap.setDevicePixelRatio(ratio);
      cover_->setPixmap(pixmap);
      cover_->show();
    }
  }
  if (session_->ContentsReady()) {
    FillContents();
  } else {
    // Until the session has the contents, one row that cannot be chosen stands in for them.
    // contentsItems_ is emptied along with the tree, since clear() deletes the items it points to.
    contents_->clear();
    contentsItems_.clear();
    auto* waiting = new QTreeWidgetItem(contents_, {QStringLiteral("Reading the contents…")});
    waiting->setFlags(Qt::NoItemFlags);
  }
  FillBookmarks();
}

void ReadingWindow::FillContents() {
  contents_->clear();
  contentsItems_.clear();
  std::vector<QTreeWidgetItem*> parents;  // the last item of each level
  for (const ContentsEntry& e : session_->Contents()) {
    // Levels count from 1; a level of 0 or less is taken as 1, so the entry lands at the top
    // instead of upsetting the stack of parents.
    const int level = std::max(1, e.level);
    while (static_cast<int>(parents.size()) >= level) parents.pop_back();
    // After the pops the back of the stack is the last entry one level up. With levels 1, 2, 2, 1
    // the second and third entries go below the first, and the fourth finds the stack empty and
    // starts a new top row.
    QTreeWidgetItem* item = parents.empty() ? new QTreeWidgetItem(contents_) : new QTreeWidgetItem(parents.back());
    item->setText(0, FromUtf8(e.label));
    item->setToolTip(0, FromUtf8(e.label));
    item->setData(0, Qt::UserRole, e.entry);
    item->setData(0, Qt::UserRole + 1, FromUtf8(e.anchor));
    // A screen reader hears how deep an entry lies.
    item->setData(0, Qt::AccessibleDescriptionRole, QStringLiteral("level %1").arg(level));
    // One item for each entry, in the same order, so an index into the session's contents is also
    // an index here. The row saying that the book has no contents is left out.
    contentsItems_.push_back(item);
    while (static_cast<int>(parents.size()) < level - 1) parents.push_back(item);
    parents.push_back(item);
  }
  // Only entries with entries below them open: a leaf is neither open nor
  // closed.
  for (QTreeWidgetItem* item : contentsItems_)
    if (item->childCount() > 0) item->setExpanded(true);
  if (contentsItems_.empty()) {
    auto* none = new QTreeWidgetItem(contents_, {QStringLiteral("The book has no contents")});
    none->setFlags(Qt::NoItemFlags);
  }
}

// --- Bookmarks -------------------------------------------------------------------------------------

void ReadingWindow::FillBookmarks() {
  const std::vector<Bookmark> none;
  const std::vector<Bookmark>& marks = HasBook() ? session_->Bookmarks() : none;
  // The list as it is stays, with a name being edited in it.
  bool same = bookmarks_->count() == static_cast<int>(marks.size());
  // Only the names are compared, in order, and the comparison stops at the first that differs.
  for (int i = 0; same && i < bookmarks_->count(); ++i)
    same = bookmarks_->item(i)->text() == marks[static_cast<size_t>(i)].name;
  if (same) return;
  // Filling the list would otherwise send itemChanged for flags and tooltips set on items already
  // in it, as if the reader had edited them.
  const QSignalBlocker block(bookmarks_);
  bookmarks_->clear();
  if (!HasBook()) return;
  for (const Bookmark& b : session_->Bookmarks()) {
    auto* item = new QListWidgetItem(b.name, bookmarks_);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    const std::optional<size_t> at = Book()->IndexOf(b.place.entry);
    item->setToolTip(at ? QStringLiteral("Page %1 of %2").arg(*at + 1).arg(Book()->ReadingOrder().size()) : QString());
  }
}

// Makes a bookmark at the place being read and gives its row, or nullopt when no page is shown or
// the session refuses it. A name of blanks alone counts as none, and one is then put together from
// the section and the words at the place.
std::optional<size_t> ReadingWindow::AddBookmark(const QString& given) {
  if (!HasBook() || !view_->Page()) return std::nullopt;
  QString name = given.trimmed();
  if (name.isEmpty()) {
    // The words at the place, after the section they are in.
    QTextCursor words(view_->document());
    words.setPosition(view_->Place());
    words.movePosition(QTextCursor::StartOfWord);
    words.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor, kBookmarkWords);
    // simplified() turns the line and paragraph breaks of the selection into single blanks. U+FFFC
    // is the character that stands for an image in the document's text; removing it may leave a
    // blank at an end, hence the last trim.
    const QString text = words.selectedText().simplified().remove(QChar(0xFFFC)).trimmed();
    const std::optional<size_t> section = CurrentSection();
    // The section's label comes first, then that of the page when no section is known. With the
    // label "Two" and the words "It was late" the name is "Two: It was late…"; if one of the two
    // is empty the other stands alone.
    QString label = section ? FromUtf8(session_->Contents()[*section].label) : FromUtf8(view_->Page()->label);
    name = label.isEmpty() ? text : text.isEmpty() ? label : label + QStringLiteral(": ") + text + QStringLiteral("…");
    if (name.isEmpty()) name = QStringLiteral("Bookmark");
  }
  const std::optional<size_t> index = session_->AddBookmark({Place(), name});
  if (!index) {
    statusBar()->showMessage(QStringLiteral("A book keeps %1 bookmarks at most").arg(kMostBookmarks));
    return std::nullopt;
  }
  // The list must be filled before the row is made current, because until then it has no row for
  // the new bookmark.
  FillBookmarks();
  if (!panel_->isVisible()) SetPanelShown(true);
  tabs_->setCurrentWidget(bookmarks_->parentWidget());
  bookmarks_->setCurrentRow(static_cast<int>(*index));
  statusBar()->showMessage(QStringLiteral("Bookmark added: %1").arg(name));
  return index;
}

void ReadingWindow::GoToBookmark(size_t index) {
  if (!HasBook() || index >= session_->Bookmarks().size()) return;
  // A copy, not a reference into the session's list, so the place stays the same whatever happens
  // to the bookmarks while the page changes.
  const ReadingPlace place = session_->Bookmarks()[index].place;
  if (!Book()->IndexOf(place.entry)) return;
  // Called before ShowPage, while the window still shows the place being left. It comes after the
  // checks, so a bookmark that leads nowhere records nothing.
  Record();
  ShowPage(Book()->Page(place.entry), {}, place.position);
}

// --- Find --------------------------------------------------------------------------------------

void ReadingWindow::BuildFindBar() {
  findBar_ = new QWidget(this);
  findBar_->setObjectName(QStringLiteral("FindBar"));
  auto* findLayout = new QHBoxLayout(findBar_);
  findLayout->setContentsMargins(4, 2, 4, 2);
  auto* findLabel = new QLabel(QStringLiteral("&Find:"), findBar_);
  findField_ = new QLineEdit(findBar_);
  findField_->setObjectName(QStringLiteral("FindField"));
  findField_->setAccessibleName(QStringLiteral("Find text"));
  findField_->setClearButtonEnabled(true);
  findField_->installEventFilter(this);
  findLabel->setBuddy(findField_);
  wholeWords_ = new QCheckBox(QStringLiteral("&Whole words"), findBar_);
  wholeWords_->setObjectName(QStringLiteral("WholeWords"));
  exactCase_ = new QCheckBox(QStringLiteral("Exact c&ase"), findBar_);
  exactCase_->setObjectName(QStringLiteral("ExactCase"));
  exactAccents_ = new QCheckBox(QStringLiteral("Exact acce&nts"), findBar_);
  exactAccents_->setObjectName(QStringLiteral("ExactAccents"));
  findStatus_ = new QLabel(findBar_);
  findStatus_->setObjectName(QStringLiteral("FindStatus"));
  findStatus_->setAccessibleName(QStringLiteral("Find status"));
  findStop_ = new QToolButton(findBar_);
  findStop_->setText(QStringLiteral("Stop"));
  findStop_->setAccessibleName(QStringLiteral("Stop searching"));
  findStop_->hide();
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
  findLayout->addWidget(wholeWords_);
  findLayout->addWidget(exactCase_);
  findLayout->addWidget(exactAccents_);
  findLayout->addWidget(findStatus_);
  findLayout->addWidget(findStop_);
  findLayout->addWidget(previous);
  findLayout->addWidget(next);
  findLayout->addWidget(close);
  connect(next, &QToolButton::clicked, this, [this] { Guarded([this] { Find(findField_->text()); }); });
  connect(previous, &QToolButton::clicked, this, [this] { Guarded([this] { Find(findField_->text(), true); }); });
  // CancelFind marks the search as done but sends no event, so the bar is brought up to date here
  // by hand. The waiting step is dropped first; FindProgress would otherwise try it once more and
  // might turn the page just after Stop was pressed.
  connect(findStop_, &QToolButton::clicked, this, [this] {
    session_->CancelFind();
    pendingFind_.reset();
    FindProgress(session_->Searching());
  });
  connect(close, &QToolButton::clicked, this, [this] {
    findBar_->hide();
    view_->setFocus();
  });
  findBar_->hide();
}

void ReadingWindow::ShowFindBar() {
  findBar_->show();
  findField_->setFocus();
  findField_->selectAll();
}

// Sees the keys before the find field, the contents, the bookmarks and the found list do.
// Returning true keeps a key from the widget; whatever is not handled here goes on to QMainWindow.
bool ReadingWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QMainWindow::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (watched == findField_) {
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      // Shift with Enter searches backward, like the Previous button.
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
  // From the panel back to the page.
  if ((watched == contents_ || watched == bookmarks_ || watched == found_) && key->key() == Qt::Key_Escape) {
    view_->setFocus();
    return true;
  }
  if (watched == bookmarks_ && key->key() == Qt::Key_Delete && bookmarks_->currentRow() >= 0) {
    Guarded([this] {
      const int row = bookmarks_->currentRow();
      session_->RemoveBookmark(static_cast<size_t>(row));
      FillBookmarks();
      bookmarks_->setCurrentRow(std::min(row, bookmarks_->count() - 1));
    });
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

FindQuery ReadingWindow::CurrentQuery(const QString& text) const {
  return {text, wholeWords_->isChecked(), exactCase_->isChecked(), exactAccents_->isChecked()};
}

// Starts a search for a new query, or takes the next step in the one there is. True means the step
// was taken or is waiting for the search, not that a match was found; false means there is no
// book, no text, or nothing in the text that can be searched for.
bool ReadingWindow::Find(const QString& text, bool backward) {
  if (!HasBook() || text.trimmed().isEmpty()) return false;
  if (findField_->text() != text) findField_->setText(text);
  if (findBar_->isHidden()) findBar_->show();
  const FindQuery query = CurrentQuery(text);
  // The same query with the same options keeps its list of hits, so pressing Enter again only
  // moves on. A page count of 0 is the state of a book just opened, in which no search has run
  // yet.
  if (!(query == session_->LastQuery()) || session_->Searching().chapters == 0) {
    found_->clear();
    // StepToMatch works out from findFrom_ which pages have been read, so it must be the very
    // number handed to the session.
    findFrom_ = Book()->IndexOf(entry_).value_or(0);
    session_->Find(query, findFrom_);
    // Done as soon as it was started means that the finder was empty. The text is set after the
    // call, so it replaces any status that the search's own progress event put there.
    if (session_->Searching().done) {
      findStatus_->setText(QStringLiteral("Nothing to find"));
      return false;
    }
    tabs_->setCurrentWidget(found_);
  }
  pendingFind_.reset();
  // The match may lie on a page not yet read. The direction is kept, and AddFound and FindProgress
  // try the step again as results come in.
  if (!StepToMatch(backward) && !session_->Searching().done) pendingFind_ = backward;
  return true;
}

namespace {

// The query says what must be exact and FoldOptions what is to be folded, hence the negations. The
// session builds its finder in the same way; if the two differed, the ordinals of its hits would
// no longer fit the matches on the page.
TextFinder FinderFor(const FindQuery& query) {
  return TextFinder(query.text.toStdString(), FoldOptions{!query.exactCase, !query.exactAccents}, query.wholeWords);
}

// Adds parts of a long page until it holds about twice the text; false
// when it is whole.
bool LoadMore(PageView& view) {
  // Doubling keeps repeated searches of a long page cheap. MatchOnPage scans from the start each
  // time, and if it did so after each small part the work would grow with the square of the
  // length.
  const int before = view.document()->characterCount();
  bool added = false;
  while (view.document()->characterCount() < 2 * before && view.AppendPart()) added = true;
  return added;
}

// The match of `finder` on the page shown that `pick` chooses among those
// found so far (nullopt: none yet), loading more of a long page only while
// it finds none and `more` says the rest may hold it.
template <typename Pick>
std::optional<std::pair<int, int>> MatchOnPage(PageView& view, const TextFinder& finder, Pick pick, bool more = true) {
  for (;;) {
    // Scanned afresh on every round, as the text has grown since the last one. The loop ends with
    // a match, or when LoadMore has nothing left to add.
    const std::vector<std::pair<int, int>> matches = MatchesIn(view.Text(), finder);
    if (auto m = pick(matches)) return m;
    if (!more || !LoadMore(view)) return std::nullopt;
  }
}

void Select(PageView& view, const std::pair<int, int>& m) {
  QTextCursor c(view.document());
  // The anchor goes to the start and the cursor to the end, so selectionStart() gives the start of
  // the match, which the next step counts from.
  c.setPosition(m.first);
  c.setPosition(m.second, QTextCursor::KeepAnchor);
  view.ShowSelection(c);
}

}  // namespace

// The next (or previous) match from the one selected or the top of the
// view: on this page, else on the next page that has one in reading order,
// round to this one. False when there is none, or when the search has not
// yet read the pages on the way (pendingFind_ then waits for it).
bool ReadingWindow::StepToMatch(bool backward) {
  const FindQuery& query = session_->LastQuery();
  const TextFinder finder = FinderFor(query);
  if (finder.Empty() || !view_->Page()) return false;
  const QTextCursor cursor = view_->textCursor();
  const bool selected = cursor.hasSelection();
  // With matches at 10, 50 and 90 and the one at 50 selected, forward gives 90 and backward 10.
  // With nothing selected a match exactly at the top of the view counts for a forward step, since
  // the reader has not been taken to it yet.
  const int from = selected ? cursor.selectionStart() : view_->Place();
  using Matches = std::vector<std::pair<int, int>>;
  const std::optional<std::pair<int, int>> here =
      backward ? MatchOnPage(
                     *view_, finder,
                     [&](const Matches& ms) -> std::optional<std::pair<int, int>> {
                       // From the back, to get the nearest match before `from`. No more of the
                       // page is loaded for this: whatever lies before the place is already laid
                       // out.
                       for (auto it = ms.rbegin(); it != ms.rend(); ++it)
                         if (it->first < from) return *it;
                       return std::nullopt;
                     },
                     false)
               : MatchOnPage(*view_, finder, [&](const Matches& ms) -> std::optional<std::pair<int, int>> {
                   for (const auto& m : ms)
                     if (m.first > from || (!selected && m.first == from)) return m;
                   return std::nullopt;
                 });
  if (here) {
    Select(*view_, *here);
    MarkHit();
    statusBar()->clearMessage();
    return true;
  }
  // The other pages, in reading order, from the search's hits.
  const FindState& state = session_->Searching();
  const size_t n = Book()->ReadingOrder().size();
  const size_t at = Book()->IndexOf(entry_).value_or(0);
  // The search reads from findFrom_ to the end and round to the start. With 10 pages, findFrom_ 7
  // and 4 pages done it has read 7, 8, 9 and 0: page 0 gives (0 + 10 - 7) % 10 = 3, below 4, and
  // page 1 gives 4, not yet read.
  const auto read = [&](size_t chapter) { return state.done || (chapter + n - findFrom_) % n < state.chaptersDone; };
  for (size_t step = 1; step < n; ++step) {
    const size_t chapter = backward ? (at + n - step) % n : (at + step) % n;
    // Stops at a page not yet read instead of passing over it; a match further on would otherwise
    // be shown although a nearer one may still turn up.
    if (!read(chapter)) return false;
    const std::vector<FindHit>& hits = session_->Hits();
    const auto has = std::find_if(hits.begin(), hits.end(), [&](const FindHit& h) { return h.chapter == chapter; });
    if (has == hits.end()) continue;
    Record();
    ShowPage(Book()->Page(has->entry), {}, 0);
    // Going back, the reader enters the page from its end, so the last match is wanted; going
    // forward, the first.
    SelectMatch(0, backward);
    return true;
  }
  // Round to this page, from its other end.
  if (backward) view_->LoadWhole();
  const std::optional<std::pair<int, int>> round =
      MatchOnPage(*view_, finder, [&](const Matches& ms) -> std::optional<std::pair<int, int>> {
        if (ms.empty()) return std::nullopt;
        return backward ? ms.back() : ms.front();
      });
  if (round) {
    Select(*view_, *round);
    MarkHit();
    return true;
  }
  if (state.done) statusBar()->showMessage(QStringLiteral("\"%1\" is not in the book").arg(query.text));
  return false;
}

// Selects match number `ordinal`, counted from 0, on the page shown, or the last one when `last`
// is set. The page is loaded only as far as needed to reach that number, but `last` needs all of
// it.
void ReadingWindow::SelectMatch(size_t ordinal, bool last) {
  const TextFinder finder = FinderFor(session_->LastQuery());
  if (last) view_->LoadWhole();
  using Matches = std::vector<std::pair<int, int>>;
  std::optional<std::pair<int, int>> m = MatchOnPage(*view_, finder, [&](const Matches& ms) {
    return ms.size() > ordinal || (last && !ms.empty()) ? std::optional(last ? ms.back() : ms[ordinal]) : std::nullopt;
  });
  // The page laid out holds fewer matches than its words did: the last.
  if (!m)
    m = MatchOnPage(
        *view_, finder, [](const Matches& ms) { return ms.empty() ? std::nullopt : std::optional(ms.back()); }, false);
  if (m) {
    Select(*view_, *m);
    MarkHit();
  }
}

// The found list shows which of its hits the page shows.
void ReadingWindow::MarkHit() {
  // The selection is looked up among the page's matches, and its number there is the row below the
  // page's entry, because the search numbers the hits of a page in the same order. A selection
  // that is not a match leaves the list as it is.
  const TextFinder finder = FinderFor(session_->LastQuery());
  const std::vector<std::pair<int, int>> here = MatchesIn(view_->Text(), finder);
  const QTextCursor c = view_->textCursor();
  const auto it = std::find(here.begin(), here.end(), std::make_pair(c.selectionStart(), c.selectionEnd()));
  const std::optional<size_t> chapter = Book()->IndexOf(entry_);
  if (it == here.end() || !chapter) return;
  const int ordinal = static_cast<int>(it - here.begin());
  for (int i = 0; i < found_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* page = found_->topLevelItem(i);
    if (page->data(0, kChapterRole).toULongLong() != *chapter) continue;
    // The list may hold fewer hits than the page has matches, for instance when the search stopped
    // at its limit in the middle of the page; then no row is marked.
    if (ordinal < page->childCount()) {
      const QSignalBlocker block(found_);
      found_->setCurrentItem(page->child(ordinal));
      found_->scrollToItem(page->child(ordinal));
    }
    return;
  }
}

void ReadingWindow::GoToHit(size_t index) {
  if (!HasBook() || index >= session_->Hits().size()) return;
  const FindHit& hit = session_->Hits()[index];
  Record();
  // Shown from the top; SelectMatch then finds the match by its ordinal, as a hit stores no
  // position within the page.
  ShowPage(Book()->Page(hit.entry), {}, 0);
  SelectMatch(hit.ordinal, false);
}

// Takes the hits of one page, which must already be at the end of the session's list, since their
// numbers are counted back from its size. With 12 hits there after a batch of 3, `first` is 9 and
// the rows get 9, 10 and 11.
void ReadingWindow::AddFound(const std::vector<FindHit>& hits) {
  if (hits.empty()) return;
  const size_t first = session_->Hits().size() - hits.size();
  const size_t chapter = hits.front().chapter;
  // Pages in reading order, whatever order the search read them in.
  int at = 0;
  while (at < found_->topLevelItemCount() && found_->topLevelItem(at)->data(0, kChapterRole).toULongLong() < chapter)
    ++at;
  auto* page = new QTreeWidgetItem;
  QString label = FromUtf8(hits.front().chapterLabel);
  if (label.isEmpty()) label = QStringLiteral("Page %1").arg(chapter + 1);
  page->setText(0, QStringLiteral("%1 (%2)").arg(label).arg(hits.size()));
  page->setData(0, kChapterRole, static_cast<qulonglong>(chapter));
  page->setFlags(Qt::ItemIsEnabled);
  for (size_t k = 0; k < hits.size(); ++k) {
    const FindHit& h = hits[k];
    auto* item = new QTreeWidgetItem(page);
    QString before = FromUtf8(h.before);
    const QString match = FromUtf8(h.match), after = FromUtf8(h.after);
    // The form of arg with several texts fills all the markers in one go, so a "%1" in the words
    // of the book is not taken for a marker. The tooltip keeps the words before the match that the
    // row itself cuts off.
    item->setToolTip(0, QStringLiteral("…%1%2%3…").arg(before, match, after));
    if (before.size() > kWordsBeforeShown) {
      // Cuts after the first blank within the last 24 characters, so that the row begins with a
      // whole word. With 40 characters and a blank at 20, the search starts at 16 and the last 19
      // stay. Without a blank, or with one only at the very end, exactly 24 are kept.
      const qsizetype blank = before.indexOf(u' ', before.size() - kWordsBeforeShown);
      before = before.mid(blank >= 0 && blank + 1 < before.size() ? blank + 1 : before.size() - kWordsBeforeShown);
    }
    item->setText(0, QStringLiteral("…%1%2%3…").arg(before, match, after));
    // Counted in the shortened text; the 1 is for the leading "…". The length goes into y, as
    // HitDelegate reads it.
    item->setData(0, kMatchRole, QPoint(static_cast<int>(before.size()) + 1, static_cast<int>(match.size())));
    item->setData(0, kHitRole, static_cast<qulonglong>(first + k));
  }
  found_->insertTopLevelItem(at, page);
  // Only after the insertion: an item that is not yet in a tree has no view that could open it.
  page->setExpanded(true);
  if (pendingFind_) {
    const bool backward = *pendingFind_;
    // A step that fails stays waiting while the search runs. Once the search is done no more pages
    // will come, so it is dropped, and a later event cannot turn the page unasked.
    if (StepToMatch(backward) || session_->Searching().done) pendingFind_.reset();
  }
}

// Shows how far the search has got and tries a waiting step again. AddFound does that too, but
// only for pages with hits; pages without any are counted as read only through here, and they may
// be all that was in the way.
void ReadingWindow::FindProgress(const FindState& state) {
  findStop_->setVisible(!state.done);
  if (!state.done) {
    findStatus_->setText(QStringLiteral("Searching… %1 found").arg(state.hits));
  } else if (state.hits == 0 && state.chaptersDone >= state.chapters) {
    findStatus_->setText(QStringLiteral("Not in the book"));
  } else {
    // A search stopped before its first hit ends here as "0 found (stopped)", not as "Not in the
    // book", because pages remain that it has not read. Reaching the limit is asked about first,
    // as such a search has usually left pages unread too.
    QString text = QStringLiteral("%1 found").arg(state.hits);
    if (state.capped)
      text = QStringLiteral("The first %1 found").arg(state.hits);
    else if (state.chaptersDone < state.chapters)
      text += QStringLiteral(" (stopped)");
    findStatus_->setText(text);
  }
  if (pendingFind_) {
    const bool backward = *pendingFind_;
    if (StepToMatch(backward) || state.done) pendingFind_.reset();
  }
}

}  // namespace quarvel::app
