// SPDX-License-Identifier: MIT
#include "app/library/LibraryModel.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QPalette>

#include "library/SearchIndex.h"

namespace quarvel::app {

namespace {

// Covers kept drawn: a few screens of the grid at any size of library.
constexpr int kCachedCovers = 600;

// Keeps the rows of a library in a vector, with a hash from path to row, and answers the views
// from them. Rows start as bare files from SetBooks; BookRead and SetFacts fill them, fold title
// and author again and forget the cover. A cover missing from the cache is asked for while data()
// serves the icon, and CoverReady stores it and has the cell repainted. The filter matches the
// folded text kept in each row, so typing folds only the search words.
QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// The KD form splits an accented letter into the letter and its marks, which the loop then drops:
// "É" becomes "E" and an acute, then "E", and last "e".
QString Folded(const QString& text) {
  const QString decomposed = text.normalized(QString::NormalizationForm_KD);
  QString folded;
  folded.reserve(decomposed.size());
  for (const QChar c : decomposed)
    if (c.category() != QChar::Mark_NonSpacing) folded += c;
  return folded.toCaseFolded();
}

LibraryModel::LibraryModel(QSize coverSize, std::function<void(const QString&)> requestCover, QObject* parent)
    : QAbstractTableModel(parent),
      coverSize_(coverSize),
      requestCover_(std::move(requestCover)),
      covers_(kCachedCovers) {
  // The shape of a cover while it is being read, in the desktop's colours.
  QImage blank(coverSize_, QImage::Format_ARGB32_Premultiplied);
  blank.fill(Qt::transparent);
  QPainter painter(&blank);
  const QPalette palette = QApplication::palette();
  painter.setPen(palette.color(QPalette::Mid));
  painter.setBrush(palette.color(QPalette::AlternateBase));
  // A one-pixel outline reaches a pixel beyond the rectangle's width and height, so a 96 by 128
  // cover is outlined as 95 by 127 to stay inside the image.
  painter.drawRect(blank.rect().adjusted(0, 0, -1, -1));
  painter.end();
  placeholder_ = QIcon(QPixmap::fromImage(blank));
}

void LibraryModel::SetBooks(const std::vector<std::pair<QString, qint64>>& files) {
  beginResetModel();
  books_.clear();
  rows_.clear();
  books_.reserve(files.size());
  for (const auto& [path, size] : files) {
    LibraryBook book;
    book.path = path;
    book.title = QFileInfo(path).completeBaseName();
    book.size = size;
    Refold(book);
    // The row is the size before the book is added. Paths must differ: a repeated one would leave
    // rows_ pointing at its last row.
    rows_.insert(path, static_cast<int>(books_.size()));
    books_.push_back(std::move(book));
  }
  covers_.clear();
  endResetModel();
}

// `row` counts in the order given to SetBooks, not in the order a view shows. A record without a
// title leaves the file name standing.
void LibraryModel::BookRead(int row, const library::BookRecord& record) {
  if (row < 0 || row >= rowCount()) return;
  LibraryBook& book = books_[static_cast<size_t>(row)];
  book.indexId = record.id;
  if (!record.facts.title.empty()) book.title = FromUtf8(record.facts.title);
  book.author = FromUtf8(record.facts.author);
  book.date = FromUtf8(record.facts.date);
  book.problem = FromUtf8(record.error);
  book.condition = !record.error.empty()        ? BookCondition::Unreadable
                   : record.damagedChapters > 0 ? BookCondition::Damaged
                                                : BookCondition::Sound;
  Refold(book);
  // The cover drawn from the file name is drawn again with the title.
  covers_.remove(book.path);
  emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void LibraryModel::SetFacts(const QString& path, const QString& title, const QString& author) {
  const int row = RowOf(path);
  if (row < 0) return;
  LibraryBook& book = books_[static_cast<size_t>(row)];
  book.title = title;
  book.author = author;
  Refold(book);
  covers_.remove(path);
  emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

// A cover can arrive after SetBooks has replaced the rows, so one for an unknown path is dropped.
// A null cover leaves the placeholder. The cache owns the icon and deletes it when it is pushed
// out.
void LibraryModel::CoverReady(const QString& path, const QImage& cover) {
  const int row = RowOf(path);
  if (row < 0 || cover.isNull()) return;
  // An icon, which each view draws at its own size: the list's is small.
  covers_.insert(path, new QIcon(QPixmap::fromImage(cover)));
  emit dataChanged(index(row, Title), index(row, Title), {Qt::DecorationRole});
}

int LibraryModel::RowOf(const QString& path) const { return rows_.value(path, -1); }

void LibraryModel::Refold(LibraryBook& book) { book.folded = Folded(book.title + QLatin1Char(' ') + book.author); }

std::vector<int64_t> LibraryModel::IndexedIds() const {
  std::vector<int64_t> ids;
  for (const LibraryBook& b : books_)
    if (b.indexId != 0) ids.push_back(b.indexId);
  return ids;
}

// A table's cells have no children, so a valid parent gets 0.
int LibraryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(books_.size());
}

int LibraryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString LibraryModel::ConditionText(BookCondition condition) {
  switch (condition) {
    case BookCondition::Unknown:
      return QStringLiteral("…");
    case BookCondition::Sound:
      return QStringLiteral("sound");
    case BookCondition::Damaged:
      return QStringLiteral("damaged");
    case BookCondition::Unreadable:
      return QStringLiteral("cannot be read");
  }
  return {};
}

QVariant LibraryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const LibraryBook& book = books_[static_cast<size_t>(index.row())];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      switch (column) {
        case Title:
          return book.title;
        case Author:
          return book.author;
        case Date:
          return book.date;
        case Size:
          return QLocale().formattedDataSize(book.size);
        case Condition:
          return ConditionText(book.condition);
      }
      return {};
    // Sizes sort as numbers, since as text "10 kB" would come before "9 kB", and conditions in the
    // order of the enum, Unknown first. The other columns sort by their folded text.
    case kSortRole:
      switch (column) {
        case Size:
          return book.size;
        case Condition:
          return static_cast<int>(book.condition);
        default:
          return Folded(data(index, Qt::DisplayRole).toString());
      }
    case kPathRole:
      return book.path;
    case kAuthorRole:
      return book.author;
    case Qt::ToolTipRole:
      return book.problem.isEmpty() ? book.path : book.path + QStringLiteral("\n") + book.problem;
    case Qt::AccessibleTextRole:
      if (column != Title) return {};
      return book.author.isEmpty() ? book.title : QStringLiteral("%1, by %2").arg(book.title, book.author);
    case Qt::DecorationRole: {
      if (column != Title) return {};
      // The request is repeated each time a view asks while the cover is missing; CoverLoader
      // ignores a path it already has queued.
      if (const QIcon* cover = covers_.object(book.path)) return *cover;
      requestCover_(book.path);
      return placeholder_;
    }
    case Qt::TextAlignmentRole:
      return column == Size ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
  }
  return {};
}

QVariant LibraryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case Title:
      return QStringLiteral("Title");
    case Author:
      return QStringLiteral("Author");
    case Date:
      return QStringLiteral("Date");
    case Size:
      return QStringLiteral("Size");
    case Condition:
      return QStringLiteral("Condition");
  }
  return {};
}

LibraryFilter::LibraryFilter(QObject* parent) : QSortFilterProxyModel(parent) { setSortRole(LibraryModel::kSortRole); }

// The early return spares a refilter when only spaces changed, as from "moon" to "moon ". It is
// not taken while paths_ is set, because the path filter must end even when the words are equal.
void LibraryFilter::SetText(const QString& text) {
  const QStringList words = Folded(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words == words_ && !paths_) return;
  words_ = words;
  paths_.reset();
  invalidateFilter();
}

void LibraryFilter::SetPaths(const QSet<QString>& paths) {
  words_.clear();
  paths_ = paths;
  invalidateFilter();
}

// A set of paths replaces the words, and an empty set hides every book, unlike no set at all.
// Otherwise each word must occur somewhere in title or author, so "verne moon" finds a book with
// one word in each; no words accept every row.
bool LibraryFilter::filterAcceptsRow(int row, const QModelIndex& parent) const {
  (void)parent;
  const auto* model = static_cast<const LibraryModel*>(sourceModel());
  const LibraryBook& book = model->Book(row);
  if (paths_) return paths_->contains(book.path);
  for (const QString& word : words_)
    if (!book.folded.contains(word)) return false;
  return true;
}

}  // namespace quarvel::app
