// SPDX-License-Identifier: MIT
#pragma once
// The books of a library as Qt's views show them: one row per book with its
// title, author, date, size and condition, its cover for the grid, and the
// filter of the search field (title and author at once, case and accents
// ignored). Rows come first with only their file and fill in as the books
// are read.

#include <QAbstractTableModel>
#include <QCache>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace quarvel::library {
struct BookRecord;
}

namespace quarvel::app {

enum class BookCondition {
  Unknown,     // not read yet
  Sound,       // every chapter read whole
  Damaged,     // some could not be read
  Unreadable,  // the book could not be read at all
};

struct LibraryBook {
  QString path;
  QString title;  // the file name until the book is read
  QString author;
  QString date;  // YYYY-MM-DD, or empty
  qint64 size = 0;
  BookCondition condition = BookCondition::Unknown;
  QString problem;      // why it cannot be read
  int64_t indexId = 0;  // the search index's, 0 until read
  QString folded;       // title and author, Folded, for the filter
};

class LibraryModel : public QAbstractTableModel {
 public:
  enum Column { Title, Author, Date, Size, Condition, ColumnCount };
  // The book's path, and what the list sorts by.
  static constexpr int kPathRole = Qt::UserRole;
  static constexpr int kSortRole = Qt::UserRole + 1;
  // The second line under a cover in the grid.
  static constexpr int kAuthorRole = Qt::UserRole + 2;

  // `requestCover` is asked for the cover of a book the views show whose
  // picture is not at hand; CoverReady hands it over later.
  LibraryModel(QSize coverSize, std::function<void(const QString& path)> requestCover, QObject* parent = nullptr);

  // Replaces every row: the files found, each with its size.
  void SetBooks(const std::vector<std::pair<QString, qint64>>& files);
  // Row `row` has been read.
  void BookRead(int row, const library::BookRecord& record);
  // The book at `path` now has this title and author (edited).
  void SetFacts(const QString& path, const QString& title, const QString& author);
  void CoverReady(const QString& path, const QImage& cover);

  const LibraryBook& Book(int row) const { return books_[static_cast<size_t>(row)]; }
  int RowOf(const QString& path) const;
  // The index's ids of the books read so far.
  std::vector<int64_t> IndexedIds() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // What the condition column says.
  static QString ConditionText(BookCondition condition);

 private:
  static void Refold(LibraryBook& book);

  std::vector<LibraryBook> books_;
  QHash<QString, int> rows_;  // path -> row
  QSize coverSize_;
  QIcon placeholder_;
  std::function<void(const QString&)> requestCover_;
  // The covers drawn lately: enough for a few screens of the grid, whatever
  // the size of the library.
  mutable QCache<QString, QIcon> covers_;
};

// Text folded for matching: case folded, accents dropped.
QString Folded(const QString& text);

// The filter of the search field over a LibraryModel, and the list's sort.
class LibraryFilter : public QSortFilterProxyModel {
 public:
  explicit LibraryFilter(QObject* parent = nullptr);
  // Rows whose title or author hold every word of `text`.
  void SetText(const QString& text);
  // Only the books at `paths` (those a text search found), until SetText.
  void SetPaths(const QSet<QString>& paths);

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

 private:
  QStringList words_;
  std::optional<QSet<QString>> paths_;
};

}  // namespace quarvel::app
