// SPDX-License-Identifier: MIT
#pragma once
// Extracting a list of books: where each one's files go, and the work spread
// over a number of threads -- whole books side by side, and the pages of
// compressed entries on the same threads -- with the outcomes handed back in
// the order the books were given. Each book is extracted by the library's
// policy (reader/ExtractBook), as the window does it. Free of any output
// format: the commands print the outcomes as they like.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "library/BookFinder.h"
#include "reader/ExtractBook.h"

namespace quarvel {
class WorkerPool;
}

namespace quarvel::cli {

using library::FoundBook;

struct ExtractSettings {
  bool allEntries = false;  // also the index entries (.hidx, .hkey)
  bool imageFix = true;     // the image fix for RocketPublisher books
  bool outputLimit = true;  // refuse a book that would write far more than its size
};

// What became of one book.
struct BookOutcome {
  std::string book;          // the path as given
  std::string outputDir;     // where its files go; empty when none could be made
  bool outputNamed = false;  // outputDir is the one the user named (-o), not made from the book's name
  int32_t entries = 0;       // entries in the book's table of contents
  int32_t written = 0;       // files written (an entry skipped or failed counts not)
  int32_t skipped = 0;       // index entries left out
  int64_t bytes = 0;         // bytes in those files as extracted
  bool imagesFixed = false;
  // The files written, named as they are once the image fix has run.
  std::vector<ExtractedFile> files;
  // Entries left out because their names cannot be file names; the book then
  // fails, though the rest of it was written.
  std::vector<UnwrittenEntry> unwritten;
  // Empty when the book was done; otherwise why not, one line, as it follows
  // "quarvel-cli: BOOK: " (the entry and the cause).
  std::string error;

  bool Failed() const { return !error.empty() || !unwritten.empty(); }
};

// One outcome per book, with its output directory: without `output` the
// library's OutputDirectory of the book's path ("book.rb" -> "book"); with
// `output` and one book, `output` itself; with several, one directory per
// book inside `output`, named by the same rule from the book's path as
// found (its file name, or its path inside the directory searched). A book
// the finder could not take, one for which that gives no name, or whose
// directory is that of a book before it, has its error set instead.
std::vector<BookOutcome> PlanBooks(const std::vector<FoundBook>& books, const std::optional<std::string>& output);

// Extracts a planned book whose error is not set, its pages decoded on
// `pool` (may be null); `progress` (when set) hears the share of its
// entries done. Every failure ends up in `book.error`.
void ExtractOne(BookOutcome& book, const ExtractSettings& settings, const std::shared_ptr<WorkerPool>& pool,
                const std::function<void(double)>& progress);

}  // namespace quarvel::cli
