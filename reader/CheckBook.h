// SPDX-License-Identifier: MIT
#pragma once
// Checking a book without writing anything: the header and the table of
// contents, the information record and the pages it names, the pages of
// every compressed entry and the place of every stored one; the problems
// found in plain words.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "reader/BookIndex.h"

namespace quarvel {

class FileStream;
class WorkerPool;

struct BookProblem {
  int32_t entry = 0;  // the TOC entry it concerns; 0: the book as a whole
  std::string name;   // that entry's name as stored
  std::string text;   // what is wrong, in plain words
  // For an overlap: the earlier entry it overlaps, which the text ("overlaps")
  // is followed by when shown; 0 otherwise.
  int32_t other = 0;
  std::string otherName;  // as stored
  // For a key of the information record that is wrong (a BODY that names no
  // page): the key; empty otherwise.
  std::string key;
};

struct BookCheck {
  // Set when the book could not be checked at all (it cannot be opened, it
  // is no RB book); then nothing else is.
  std::optional<ProbeFailure> failure;
  int32_t entries = 0;  // in the table of contents
  std::vector<BookProblem> problems;
  // Entries whose content is encrypted, and so not checked: reported, but
  // no damage.
  std::vector<BookProblem> encrypted;
  // Pages of compressed entries decoded to judge them: entries that begin
  // at the same offset share their pages, which are decoded once.
  int64_t pagesJudged = 0;

  bool Sound() const { return !failure && problems.empty(); }
};

// A book the check found damaged, which an operation that changes books
// leaves alone (BadStructure, subject Book; its detail the first problem's
// text).
class EDamagedBookError : public EQuarvelError {
 public:
  // `problems` is not empty.
  explicit EDamagedBookError(std::vector<BookProblem> problems)
      : EQuarvelError(problems.front().text, ErrorCause::BadStructure, ErrorSubject::Book),
        problems_(std::move(problems)) {}
  const std::vector<BookProblem>& Problems() const { return problems_; }

 private:
  std::vector<BookProblem> problems_;
};

// Of the pages of one entry that fail, this many are reported one by one;
// one more line tells how many more there are.
inline constexpr size_t kPageProblemsShown = 10;

// Checks the book at `path`, opened once for all that is read of it; the pages of compressed entries are decoded in
// memory on `pool`'s threads and the calling one (`pool` may be null), with
// at most a few chunks of pages in memory at once. Entries that share their
// data (compressed entries at one offset) have it judged once: the work
// follows the book's distinct data, not what its entries claim. `progress`
// (when set) hears the share done, 0 .. 1, on the calling thread, also
// within a long entry. Raises nothing but std::bad_alloc.
BookCheck CheckBook(const std::string& path, const std::shared_ptr<WorkerPool>& pool,
                    const std::function<void(double)>& progress);
// The same for the book `file` has opened (a read stream), whatever its path
// names meanwhile.
BookCheck CheckBook(const std::shared_ptr<const FileStream>& file, const std::shared_ptr<WorkerPool>& pool,
                    const std::function<void(double)>& progress);

}  // namespace quarvel
