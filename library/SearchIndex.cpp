// SPDX-License-Identifier: MIT
#include "library/SearchIndex.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/Directory.h"

namespace quarvel::library {

namespace {

// SQLite's files beside the database, which it opens by name itself.
constexpr const char* kCompanionSuffixes[] = {"", "-wal", "-shm", "-journal"};

// The words of every table: a book, its chapters in reading order, and
// their text, in the full-text table under the chapter's id. Case and
// accents are folded away by the tokenizer, in every script it knows.
constexpr char kSchema[] = R"(
CREATE TABLE books(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  toc TEXT NOT NULL,
  title TEXT NOT NULL,
  author TEXT NOT NULL,
  publisher TEXT NOT NULL,
  genre TEXT NOT NULL,
  date TEXT NOT NULL,
  error TEXT NOT NULL,
  damaged INTEGER NOT NULL
);
CREATE INDEX books_key ON books(size, modified, toc);
CREATE TABLE chapters(
  id INTEGER PRIMARY KEY,
  book INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  number INTEGER NOT NULL,
  entry INTEGER NOT NULL,
  title TEXT NOT NULL
);
CREATE INDEX chapters_book ON chapters(book);
CREATE VIRTUAL TABLE chapter_text USING fts5(text, tokenize = 'unicode61 remove_diacritics 2');
)";

[[noreturn]] void Fail(sqlite3* db, int rc, const std::string& doing) {
  const int primary = rc & 0xFF;
  const std::string detail = doing + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) throw EDamagedIndex("the index is damaged: " + detail);
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw EInOutError(detail, EBUSY);
  if (primary == SQLITE_FULL) throw EInOutError(detail, ENOSPC);
  if (primary == SQLITE_NOMEM) throw std::bad_alloc();
  const int system = db ? sqlite3_system_errno(db) : 0;
  throw EInOutError(detail, system != 0 ? system : EIO);
}

// One statement, finalized when it goes.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    // Our own statements fit the tables this version makes: where they do
    // not, the file is not one to read.
    if ((rc & 0xFF) == SQLITE_ERROR)
      throw EDamagedIndex(std::string("the index does not have the tables this version reads: ") + sqlite3_errmsg(db));
    if (rc != SQLITE_OK) Fail(db, rc, "cannot read the index");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, int64_t value) {
    Check(sqlite3_bind_int64(stmt_, i, value));
    return *this;
  }
  Statement& Bind(int i, std::string_view text) {
    Check(sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
  }
  // True while there is a row.
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(db_, rc, "cannot use the index");
  }
  void Run() {
    while (Step()) {
    }
    Reset();
  }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(db_, rc, "cannot use the index");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

SearchIndex::SearchIndex(std::unique_ptr<Directory> folder, const std::string& name)
    : folder_(std::move(folder)), name_(name), path_(folder_->Path() + "/" + name) {
  try {
    Open();
  } catch (const EDamagedIndex&) {
    Close();
    RemoveFiles();
    Open();
  }
}

SearchIndex::SearchIndex() { Open(); }

SearchIndex::~SearchIndex() { Close(); }

void SearchIndex::Close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void SearchIndex::CheckNames() const {
  for (const char* suffix : kCompanionSuffixes) {
    const std::optional<DirEntry> entry = folder_->Look(name_ + suffix);
    if (!entry || entry->kind == DirEntry::Kind::Regular) continue;
    const std::string what = entry->kind == DirEntry::Kind::Link ? "a symbolic link" : "not a regular file";
    throw EUnsafePathError("the index file \"" + folder_->Path() + "/" + name_ + suffix + "\" is " + what);
  }
}

void SearchIndex::RemoveFiles() {
  CheckNames();
  for (const char* suffix : kCompanionSuffixes) folder_->Remove(name_ + suffix);
}

void SearchIndex::Exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  sqlite3_free(message);
  if (rc != SQLITE_OK) Fail(db_, rc, "cannot use the index");
}

void SearchIndex::Open() {
  const bool inMemory = !folder_;
  if (!inMemory) CheckNames();
  // No link is followed to the database itself; SQLite's files beside it
  // were looked at above, in a folder only its owner may change.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(inMemory ? ":memory:" : path_.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    const int system = db_ ? sqlite3_system_errno(db_) : 0;
    const std::string detail = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    Close();
    if ((rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT) throw EDamagedIndex(detail);
    throw EInOutError("cannot open the index \"" + path_ + "\" (" + detail + ")", system != 0 ? system : EIO);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kIndexBusyMilliseconds);
  if (!inMemory) UseWriteAheadLog();
  Exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY");
  Prepare();
}

// Readers then never wait for a writer, nor a writer for readers. Changing
// the mode of a new file takes it whole, and SQLite does not wait for that
// as it waits for other locks: another program opening it at the same moment
// is waited for here.
void SearchIndex::UseWriteAheadLog() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIndexBusyMilliseconds);
  for (;;) {
    Statement mode(db_, "PRAGMA journal_mode = WAL");
    try {
      // Where the log cannot be had (a file system without shared memory),
      // SQLite keeps its journal, which is as safe, only slower.
      mode.Step();
      return;
    } catch (const EInOutError& e) {
      if (e.ErrorCode() != EBUSY || std::chrono::steady_clock::now() > until) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Makes the tables of a new file; a file that holds anything else is not
// ours to read.
void SearchIndex::Prepare() {
  const auto schema = [&] {
    Statement version(db_, "PRAGMA user_version");
    return version.Step() ? version.Int(0) : 0;
  };
  if (schema() == kIndexSchema) return;
  Transaction transaction(*this);
  const int64_t found = schema();
  if (found == kIndexSchema) return;  // another program made it meanwhile
  Statement tables(db_, "SELECT count(*) FROM sqlite_master");
  if (found != 0 || (tables.Step() && tables.Int(0) != 0))
    throw EDamagedIndex("the index was made by another version (" + std::to_string(found) + ")");
  Exec(kSchema);
  Exec(("PRAGMA user_version = " + std::to_string(kIndexSchema)).c_str());
  transaction.Commit();
}

void SearchIndex::Rebuild() {
  Close();
  if (folder_) RemoveFiles();
  Open();
}

SearchIndex::Transaction::Transaction(SearchIndex& index) : index_(index) { index_.Exec("BEGIN IMMEDIATE"); }

SearchIndex::Transaction::~Transaction() {
  if (open_ && index_.db_) sqlite3_exec(index_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void SearchIndex::Transaction::Commit() {
  index_.Exec("COMMIT");
  open_ = false;
}

std::vector<BookRecord> SearchIndex::Books() {
  Statement select(
      db_,
      "SELECT id, path, size, modified, toc, title, author, publisher, genre, date, error, damaged FROM books "
      "ORDER BY path");
  std::vector<BookRecord> books;
  while (select.Step()) {
    BookRecord& b = books.emplace_back();
    b.id = select.Int(0);
    b.key = {select.Text(1), select.Int(2), select.Int(3), select.Text(4)};
    b.facts = {select.Text(5), select.Text(6), select.Text(7), select.Text(8), select.Text(9)};
    b.error = select.Text(10);
    b.damagedChapters = select.Int(11);
  }
  return books;
}

void SearchIndex::Remove(int64_t id) {
  Statement(db_, "DELETE FROM chapter_text WHERE rowid IN (SELECT id FROM chapters WHERE book = ?1)").Bind(1, id).Run();
  Statement(db_, "DELETE FROM books WHERE id = ?1").Bind(1, id).Run();
}

int64_t SearchIndex::Store(const ReadBook& book) {
  const BookRecord& r = book.record;
  Statement existing(db_, "SELECT id, size, modified, toc FROM books WHERE path = ?1");
  existing.Bind(1, r.key.path);
  if (existing.Step()) {
    // Another program read the same file meanwhile: its row stands, and the
    // ids it searches by stay good.
    if (BookKey{r.key.path, existing.Int(1), existing.Int(2), existing.Text(3)} == r.key) return existing.Int(0);
    Remove(existing.Int(0));
  }
  Statement insert(
      db_,
      "INSERT INTO books(path, size, modified, toc, title, author, publisher, genre, date, error, damaged) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  insert.Bind(1, r.key.path).Bind(2, r.key.size).Bind(3, r.key.modified).Bind(4, r.key.toc);
  insert.Bind(5, r.facts.title).Bind(6, r.facts.author).Bind(7, r.facts.publisher).Bind(8, r.facts.genre);
  insert.Bind(9, r.facts.date).Bind(10, r.error).Bind(11, r.damagedChapters).Run();
  const int64_t id = sqlite3_last_insert_rowid(db_);
  Statement chapter(db_, "INSERT INTO chapters(book, number, entry, title) VALUES(?1, ?2, ?3, ?4)");
  Statement text(db_, "INSERT INTO chapter_text(rowid, text) VALUES(?1, ?2)");
  for (const ChapterText& c : book.chapters) {
    chapter.Bind(1, id).Bind(2, static_cast<int64_t>(c.number)).Bind(3, c.entry).Bind(4, c.title).Run();
    // A chapter without words is still a chapter (the window lists it), but
    // there is nothing to find in it.
    if (!c.text.empty()) text.Bind(1, sqlite3_last_insert_rowid(db_)).Bind(2, c.text).Run();
  }
  return id;
}

void SearchIndex::Move(int64_t id, const std::string& path) {
  Statement existing(db_, "SELECT id FROM books WHERE path = ?1 AND id != ?2");
  existing.Bind(1, path).Bind(2, id);
  if (existing.Step()) Remove(existing.Int(0));
  Statement(db_, "UPDATE books SET path = ?1 WHERE id = ?2").Bind(1, path).Bind(2, id).Run();
}

void SearchIndex::Search(const std::string& match, const std::vector<int64_t>& scope,
                         const std::function<void(Hit&&)>& hit) {
  Exec("CREATE TEMP TABLE IF NOT EXISTS scope(id INTEGER PRIMARY KEY); DELETE FROM temp.scope");
  {
    Statement add(db_, "INSERT OR IGNORE INTO temp.scope(id) VALUES(?1)");
    for (const int64_t id : scope) add.Bind(1, id).Run();
  }
  Statement select(db_,
                   "SELECT b.id, b.path, b.title, c.title, c.number, c.entry, "
                   "snippet(chapter_text, 0, char(1), char(2), '…', 16) "
                   "FROM chapter_text JOIN chapters c ON c.id = chapter_text.rowid JOIN books b ON b.id = c.book "
                   "WHERE chapter_text MATCH ?1 AND c.book IN (SELECT id FROM temp.scope) "
                   "ORDER BY b.path, c.number");
  select.Bind(1, match);
  while (select.Step()) {
    Hit h;
    h.book = select.Int(0);
    h.path = select.Text(1);
    h.title = select.Text(2);
    h.chapter = select.Text(3);
    h.number = static_cast<size_t>(select.Int(4));
    h.entry = static_cast<int32_t>(select.Int(5));
    h.snippet = select.Text(6);
    hit(std::move(h));
  }
}

}  // namespace quarvel::library
