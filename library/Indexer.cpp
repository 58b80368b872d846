// SPDX-License-Identifier: MIT
#include "library/Indexer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/WorkerPool.h"
#include "reader/BookIndex.h"

namespace quarvel::library {

namespace {

// Books read and not yet written, per reading thread; with the text of a
// book bounded, this bounds the memory of a run.
constexpr size_t kWaitingBooksPerThread = 2;
// Books written in one transaction: few enough that another program is not
// kept waiting long, many enough that committing costs little.
constexpr size_t kBooksPerTransaction = 64;

int64_t Nanoseconds(const struct timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// The size and modification time of the file at `path`, links followed;
// nullopt when it cannot be looked at.
std::optional<BookKey> StatKey(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return BookKey{path, static_cast<int64_t>(st.st_size), Nanoseconds(st.st_mtim), ""};
}

// A hash of what the header and the table of contents say: a book rewritten
// with the same size and time still differs in it.
std::string TocHash(const BookIndex& book) {
  std::string bytes;
  const auto add = [&](int64_t v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); };
  add(book.FileSize());
  add(book.TocOffset());
  add(book.SizeField());
  for (const rb::TocEntry& e : book.Entries()) {
    add(static_cast<int64_t>(e.name.size()));
    bytes += e.name;
    add(e.length);
    add(e.offset);
    add(e.type);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The book at `path` opened once, for its key and everything read of it.
struct OpenedBook {
  BookKey key;
  std::shared_ptr<const FileStream> file;
};

OpenedBook Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw EFOpenError(path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw EFOpenError(path, error);
  }
  OpenedBook opened;
  opened.key = {path, static_cast<int64_t>(st.st_size), Nanoseconds(st.st_mtim), ""};
  opened.file = std::make_shared<const FileStream>(fd, path, FileStream::Mode::OpenRead);
  return opened;
}

std::string DefaultDescription() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  }
}

// A book found beneath a directory searched.
bool Beneath(const std::string& path, const std::vector<std::string>& dirs) {
  return std::any_of(dirs.begin(), dirs.end(), [&](const std::string& dir) {
    const std::string lead = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    return path.size() > lead.size() && path.compare(0, lead.size(), lead) == 0;
  });
}

struct Outcome {
  size_t i = 0;  // among the books
  std::optional<ReadBook> read;
  int64_t moved = 0;  // the index's book that is this file, moved
  // The file could not be opened at all (gone, not allowed): nothing to
  // keep of it, only to say.
  bool unopened = false;
};

}  // namespace

UpdateResult UpdateIndex(SearchIndex& index, const std::vector<FoundBook>& books,
                         const std::vector<std::string>& searched, const UpdateSettings& settings) {
  const auto describe = settings.describeError ? settings.describeError : DefaultDescription;
  const auto cancelled = [&] { return settings.cancel && settings.cancel->load(); };
  UpdateResult result;
  result.scope.assign(books.size(), 0);
  result.books.resize(books.size());
  std::vector<std::string> reasons(books.size());

  std::vector<BookRecord> held = index.Books();
  std::unordered_map<std::string, size_t> heldAt;  // path -> among `held`
  for (size_t h = 0; h < held.size(); ++h) heldAt.emplace(held[h].key.path, h);
  std::set<std::string> given;
  for (const FoundBook& b : books) given.insert(b.path);

  // Books the index holds whose file is gone: those a book found has the key
  // of were moved there; the rest leave the index.
  std::multimap<std::tuple<int64_t, int64_t, std::string>, size_t> vanished;
  std::set<size_t> gone;  // among `held`
  for (size_t h = 0; h < held.size(); ++h) {
    const BookKey& k = held[h].key;
    if (given.count(k.path) || StatKey(k.path)) continue;
    vanished.emplace(std::make_tuple(k.size, k.modified, k.toc), h);
    gone.insert(h);
  }

  // Unchanged books are settled here; the others are read.
  std::vector<size_t> toRead;
  for (size_t i = 0; i < books.size(); ++i) {
    const FoundBook& found = books[i];
    if (!found.error.empty()) {
      reasons[i] = found.error;
      continue;
    }
    const auto it = heldAt.find(found.path);
    const std::optional<BookKey> now = StatKey(found.path);
    if (it != heldAt.end() && now && now->size == held[it->second].key.size &&
        now->modified == held[it->second].key.modified) {
      const BookRecord& record = held[it->second];
      result.scope[i] = record.id;
      result.books[i] = record;
      reasons[i] = record.error;
      ++result.unchanged;
      if (settings.bookDone) settings.bookDone(i, record);
      continue;
    }
    toRead.push_back(i);
  }

  std::mutex mutex;
  // Readers wait for room, the writer for a book: each is woken alone.
  std::condition_variable roomFree, bookWaiting;
  std::deque<Outcome> waiting;
  size_t next = 0, running = 0;
  bool writerGone = false;   // the writer failed: nothing more is read
  std::set<size_t> claimed;  // among `held`: moved books already taken
  const int jobs = std::max(1, settings.jobs > 0 ? settings.jobs : WorkerPool::Cores());
  size_t room = kWaitingBooksPerThread * static_cast<size_t>(jobs);
  // The pool, once it runs: its threads that no book keeps busy read
  // chapters ahead for the books that are being read.
  WorkerPool* lent = nullptr;

  // One book: its key, then the index's book it is when it was moved, else
  // its text read.
  const auto work = [&](size_t i) {
    Outcome outcome;
    outcome.i = i;
    const std::string& path = books[i].path;
    ReadBook book;
    try {
      OpenedBook opened;
      try {
        opened = Open(path);
      } catch (const EFOpenError&) {
        outcome.unopened = true;
        throw;
      }
      book.record.key = opened.key;
      ProbeResult probe = ProbeBook(opened.file);
      if (probe.book) book.record.key.toc = TocHash(*probe.book);
      {
        const std::lock_guard lock(mutex);
        const auto [from, to] = vanished.equal_range({opened.key.size, opened.key.modified, book.record.key.toc});
        for (auto v = from; v != to; ++v) {
          if (!claimed.insert(v->second).second) continue;
          outcome.moved = held[v->second].id;
          break;
        }
      }
      if (outcome.moved == 0) {
        if (!probe.book) throw EProbeError(path, probe.failure);
        const BookText text(opened.file);
        book.record.facts = text.Facts();
        text.ForEachChapter(
            [&](ChapterText&& chapter) {
              book.record.damagedChapters += chapter.damaged ? 1 : 0;
              book.chapters.push_back(std::move(chapter));
              return !cancelled();
            },
            lent);
      }
    } catch (const std::bad_alloc&) {
      book.chapters.clear();
      book.record.error = describe();
    } catch (const std::exception&) {
      book.chapters.clear();
      book.record.error = describe();
    }
    if (outcome.moved == 0) outcome.read = std::move(book);
    return outcome;
  };
  // Takes books in turn until none is left or the run is cancelled; waits
  // while the writer has enough to write.
  const auto run = [&] {
    std::unique_lock lock(mutex);
    while (next < toRead.size() && !cancelled() && !writerGone) {
      const size_t i = toRead[next++];
      lock.unlock();
      Outcome outcome = work(i);
      lock.lock();
      roomFree.wait(lock, [&] { return waiting.size() < room || writerGone; });
      if (writerGone) break;
      waiting.push_back(std::move(outcome));
      bookWaiting.notify_one();
    }
    --running;
    bookWaiting.notify_one();
  };

  size_t done = result.unchanged;
  if (settings.progress) settings.progress(done, books.size());
  {
    // Declared after what its tasks use, so that it joins them first.
    WorkerPool pool(toRead.empty() ? 0 : jobs);
    lent = &pool;
    // Whatever way the writing ends, the readers stop before the pool
    // joins them.
    struct StopReaders {
      std::mutex& mutex;
      std::condition_variable& roomFree;
      bool& writerGone;
      ~StopReaders() {
        const std::lock_guard lock(mutex);
        writerGone = true;
        roomFree.notify_all();
      }
    } stopReaders{mutex, roomFree, writerGone};
    // A book to each thread while there are enough of them.
    const size_t runners = std::min(static_cast<size_t>(pool.Threads()), toRead.size());
    running = runners;
    for (size_t t = 0; t < runners; ++t) pool.Submit(run);
    if (pool.Threads() == 0) {
      // No thread to read on: this one reads everything first.
      room = toRead.size() + 1;
      running = 1;
      run();
    }
    std::optional<SearchIndex::Transaction> transaction;
    size_t inTransaction = 0;
    for (;;) {
      Outcome outcome;
      {
        std::unique_lock lock(mutex);
        bookWaiting.wait(lock, [&] { return !waiting.empty() || running == 0; });
        if (waiting.empty()) break;
        outcome = std::move(waiting.front());
        waiting.pop_front();
        roomFree.notify_one();
      }
      if (!transaction) transaction.emplace(index);
      const FoundBook& found = books[outcome.i];
      if (outcome.moved != 0) {
        index.Move(outcome.moved, found.path);
        result.scope[outcome.i] = outcome.moved;
        for (const BookRecord& r : held)
          if (r.id == outcome.moved) result.books[outcome.i] = r;
        result.books[outcome.i].key.path = found.path;
        reasons[outcome.i] = result.books[outcome.i].error;
        ++result.moved;
      } else {
        ReadBook& read = *outcome.read;
        if (read.record.key.path.empty()) read.record.key.path = found.path;
        if (!outcome.unopened) read.record.id = index.Store(read);
        result.scope[outcome.i] = read.record.id;
        result.books[outcome.i] = read.record;
        reasons[outcome.i] = read.record.error;
        result.read += outcome.unopened ? 0 : 1;
      }
      if (settings.bookDone) settings.bookDone(outcome.i, result.books[outcome.i]);
      if (++inTransaction == kBooksPerTransaction) {
        transaction->Commit();
        transaction.reset();
        inTransaction = 0;
      }
      if (settings.progress) settings.progress(++done, books.size());
    }
    if (!transaction) transaction.emplace(index);
    if (!cancelled()) {
      // What is gone from where the books were searched leaves the index.
      std::set<int64_t> keep(result.scope.begin(), result.scope.end());
      for (size_t h = 0; h < held.size(); ++h) {
        const BookRecord& r = held[h];
        if (keep.count(r.id) || claimed.count(h)) continue;
        if (gone.count(h) || (Beneath(r.key.path, searched) && !given.count(r.key.path))) {
          index.Remove(r.id);
          ++result.removed;
        }
      }
    }
    transaction->Commit();
  }
  result.cancelled = cancelled();
  for (size_t i = 0; i < books.size(); ++i)
    if (!reasons[i].empty()) result.failures.push_back({books[i].path, reasons[i]});
  return result;
}

std::vector<Hit> SearchBooks(SearchIndex& index, const Query& query, const std::vector<int64_t>& scope) {
  std::vector<Hit> hits;
  if (query.Empty()) return hits;
  index.Search(MatchExpression(query), scope, [&](Hit&& hit) { hits.push_back(std::move(hit)); });
  return hits;
}

}  // namespace quarvel::library
