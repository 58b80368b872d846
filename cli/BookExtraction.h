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

#include "reader/ExtractBook.h"

namespace quarvel::cli {

struct ExtractSettings {
  bool allEntries = false;  // also the index entries (.hidx, .hkey)
  bool imageFix = true;     // the image fix for RocketPublisher books
  int jobs = 1;             // threads in all, the calling one included
};

// What became of one book.
struct BookOutcome {
  std::string book;       // the path as given
  std::string outputDir;  // where its files go; empty when none could be made
  int32_t entries = 0;    // entries in the book's table of contents
  int32_t written = 0;    // files written (an entry skipped or failed counts not)
  int64_t bytes = 0;      // bytes in those files as extracted
  bool imagesFixed = false;
  // The files written, named as they are once the image fix has run.
  std::vector<TExtractedFile> files;
  // Empty when the book was done; otherwise why not, one line, as it follows
  // "quarvel-cli: " (the entry, the book and the cause).
  std::string error;

  bool Failed() const { return !error.empty(); }
};

// One outcome per book, with its output directory: without `output` the
// library's OutputDirectory of the book's path ("book.rb" -> "book"); with
// `output` and one book, `output` itself; with several, one directory per
// book inside `output`, named by the same rule from the book's file name. A
// book for which that gives no name, or the directory of a book before it,
// has its error set instead.
std::vector<BookOutcome> PlanBooks(const std::vector<std::string>& books, const std::optional<std::string>& output);

// Extracts every planned book whose error is not set, `settings.jobs` books
// at a time. A failing book does not stop the others. `report` is called once
// per book, in list order, as soon as that book and all before it are done;
// never from two threads at once.
void ExtractBooks(std::vector<BookOutcome>& books, const ExtractSettings& settings,
                  const std::function<void(const BookOutcome&)>& report);

}  // namespace quarvel::cli
