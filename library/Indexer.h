// SPDX-License-Identifier: MIT
#pragma once
// Bringing the index up to date for a set of books, and searching them: a
// book the index holds unchanged is not read again, a moved one is found
// again by its key without being read, a changed one is read again, a removed
// one leaves the index. Books are read side by side on the worker pool, and
// at most a few of them wait to be written at any time, so memory stays the
// same whatever the number of books.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library/BookFinder.h"
#include "library/Query.h"
#include "library/SearchIndex.h"

namespace quarvel::library {

struct UpdateSettings {
  int jobs = 0;  // threads that read books; 0: the processor cores
  // Called on the calling thread as books are done: how many of `total`.
  std::function<void(size_t done, size_t total)> progress;
  // Called on the calling thread with each book settled: its place among
  // the books and its record (read, moved or unchanged), in no fixed order.
  std::function<void(size_t i, const BookRecord& record)> bookDone;
  // Set from any thread: no further book is begun; what is done is kept.
  const std::atomic<bool>* cancel = nullptr;
  // Inside a catch block, on any thread: the error being handled, worded for
  // people. Unset: the exception's own text.
  std::function<std::string()> describeError;
};

struct BookFailure {
  std::string path;
  std::string reason;  // worded by describeError
};

struct UpdateResult {
  // The index's ids of the books found, in their order, failed books too
  // (whose record says why).
  std::vector<int64_t> scope;
  std::vector<BookRecord> books;      // the same books' records, in the same order
  std::vector<BookFailure> failures;  // in the order of the books
  size_t unchanged = 0, read = 0, moved = 0, removed = 0;
  bool cancelled = false;
};

// Brings `index` up to date for `books` (FindBooks's list; an entry with an
// error is a failure). `searched` are the directories the books were found
// in: a book the index holds beneath one that is not among `books` any more
// leaves the index, as does any book of the index whose file is gone. Raises
// what the index raises (EDamagedIndex: rebuild and call again).
UpdateResult UpdateIndex(SearchIndex& index, const std::vector<FoundBook>& books,
                         const std::vector<std::string>& searched, const UpdateSettings& settings);

// The chapters of the books `scope` names that match `query`, by book path and
// reading order.
std::vector<Hit> SearchBooks(SearchIndex& index, const Query& query, const std::vector<int64_t>& scope);

}  // namespace quarvel::library
