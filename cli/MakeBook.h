// SPDX-License-Identifier: MIT
#pragma once
// The one way the commands make an RB book from a source (create writes it
// to a file, send onto a device), so that where the writer lives is known
// in one place.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reader/RbFormat.h"

namespace quarvel {
class WorkerPool;
}  // namespace quarvel

namespace quarvel::cli {

struct BookMaking {
  std::string title, author;  // over the source's own when not empty
  std::string encoding;       // the book's code page by name; empty: windows-1252
  std::string inputEncoding;  // of a text or HTML source; empty: what it says, else UTF-8
  bool blackAndWhite = false;
  rb::HeaderDate fallbackDate{2000, 1, 1};  // the book's date when the source gives none
  // The run's workers (WriteOptions::pool); null: none.
  std::shared_ptr<WorkerPool> pool;
};

struct MadeBook {
  std::string bytes;  // the whole book
  std::string title;  // UTF-8: the title it was given
  int pages = 0, pictures = 0;
  int64_t changedCharacters = 0;
  // What was left out or changed, in plain words; the characters written
  // in a Latin form are counted here too.
  std::vector<std::string> warnings;
};

// The book the EPUB, HTML or text source at `path` makes. `progress` (when
// set) hears the share done, 0 .. 1. Raises what reading the source and
// writing the book raise: ENotASourceError for a file that is no such
// source, NothingToRead, UnknownEncoding, EFOpenError, EOutputLimitError.
MadeBook MakeBookFromSource(const std::string& path, const BookMaking& options,
                            const std::function<void(double)>& progress = {});

// Raises EUsageError unless `encoding` is empty or names a code page the
// devices read.
void CheckBookEncoding(const std::string& encoding);

// The day a book is made on when its source names none: SOURCE_DATE_EPOCH
// when set (reproducible builds of books), else today, in UTC.
rb::HeaderDate DateOfMaking();

}  // namespace quarvel::cli
