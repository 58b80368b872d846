// SPDX-License-Identifier: MIT
#pragma once
// The search index: an SQLite database with a full-text table (FTS5) of the
// chapters of every book read so far, one row per book keyed by its path,
// size, modification time and a hash of its table of contents. It is a
// cache: what it holds can always be read again from the books, so a damaged
// file, or one of another schema, is made again rather than trusted. Several
// programs may use one file at once (write-ahead log, a busy time-out).
//
// One SearchIndex belongs to one thread. Failures raise EDamagedIndex for a
// file SQLite finds damaged, EInOutError for one it cannot open, lock or
// write (its errno EBUSY when others held it too long).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"
#include "library/BookText.h"

struct sqlite3;

namespace quarvel {
class Directory;
}

namespace quarvel::library {

inline constexpr char kIndexFileName[] = "index.sqlite";
// The layout this build reads and writes; a file of another is made again.
inline constexpr int kIndexSchema = 2;
// How long a write waits for another program's to end.
inline constexpr int kIndexBusyMilliseconds = 30000;

// The index file cannot be trusted: it is made again.
class EDamagedIndex : public EFormatError {
 public:
  using EFormatError::EFormatError;
};

// What tells one book file from another without reading it.
struct BookKey {
  std::string path;
  int64_t size = 0;
  int64_t modified = 0;  // nanoseconds since 1970
  std::string toc;       // a hash of its table of contents; empty for a file that is no readable book
  bool operator==(const BookKey&) const = default;
};

// A book as the index keeps it.
struct BookRecord {
  int64_t id = 0;  // given by the index
  BookKey key;
  BookFacts facts;
  // Why the book could not be read, as the program worded it; empty for a
  // book whose chapters are indexed.
  std::string error;
  // Chapters that could not be read whole.
  int64_t damagedChapters = 0;
  // Read whole, as far as its text tells.
  bool Sound() const { return error.empty() && damagedChapters == 0; }
};

// A book read, for the index to keep.
struct ReadBook {
  BookRecord record;
  std::vector<ChapterText> chapters;
};

// Where a chapter's snippet marks what matched.
inline constexpr char kMatchStart = '\x01';
inline constexpr char kMatchEnd = '\x02';

struct Hit {
  int64_t book = 0;  // BookRecord::id
  std::string path;
  std::string title;    // the book's
  std::string chapter;  // the chapter's title
  size_t number = 0;    // the chapter's place in the reading order
  int32_t entry = 0;    // its page
  // Words around the match, UTF-8; each match between kMatchStart and
  // kMatchEnd (which book text never holds), "…" where text was left out.
  std::string snippet;
};

class SearchIndex {
 public:
  // Opens the index file `name` in `folder`, making it when missing. A file
  // SQLite finds damaged, or of another schema, is removed and made again.
  // Raises EUnsafePathError when a symbolic link or anything but a file
  // stands at the name or at one of SQLite's own files beside it (-wal,
  // -shm, -journal), EInOutError when it cannot be opened or made.
  explicit SearchIndex(std::unique_ptr<Directory> folder, const std::string& name = kIndexFileName);
  // An index in memory only, gone with the object: for a run that cannot
  // keep one.
  SearchIndex();
  ~SearchIndex();
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;

  // The file, or empty for an index in memory.
  const std::string& Path() const { return path_; }

  // Every book the index holds, by path.
  std::vector<BookRecord> Books();

  // Writes in between are one transaction, committed by Commit() (and
  // rolled back when the object goes first); taken at once so that no other
  // program's write comes between the reads and writes of one.
  class Transaction {
   public:
    explicit Transaction(SearchIndex& index);
    ~Transaction();
    void Commit();

   private:
    SearchIndex& index_;
    bool open_ = true;
  };

  // Keeps `book`, replacing what the index held for its path, unless that
  // has the same key (another program stored the same file). Returns its id.
  int64_t Store(const ReadBook& book);
  // The book `id` is now at `path` (replacing a book held there).
  void Move(int64_t id, const std::string& path);
  void Remove(int64_t id);

  // Calls `hit` for each chapter of the books `scope` names whose text
  // matches `match`, an FTS5 query expression, by book path and reading
  // order. `match` is bound, never put into the statement's text.
  void Search(const std::string& match, const std::vector<int64_t>& scope, const std::function<void(Hit&&)>& hit);

  // Forgets everything: the file removed and made again (for one found
  // damaged on the way).
  void Rebuild();

 private:
  void Open();
  void Close();
  void RemoveFiles();
  void CheckNames() const;
  void UseWriteAheadLog();
  void Prepare();
  void Exec(const char* sql);

  std::unique_ptr<Directory> folder_;
  std::string name_, path_;
  sqlite3* db_ = nullptr;
};

}  // namespace quarvel::library
