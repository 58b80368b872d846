// SPDX-License-Identifier: MIT
#pragma once
// Lays out an RB book the devices read from any book of the model
// (book/Book.h; an EPUB, HTML or text source read by readers/Sources.h):
// the information record, one page per chapter (a whole book in one file
// parted at its top-level headings), a contents page, the index of every
// page, the pictures in grey, the trailer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "book/Book.h"
#include "rbwriter/CodePage.h"
#include "reader/RbFormat.h"

namespace quarvel {
class WorkerPool;
}  // namespace quarvel

namespace quarvel::rbwriter {

// A page longer than this is parted at the next block that begins at its
// top level, so that no entry outgrows what the devices hold at once.
inline constexpr size_t kMaxPageText = size_t{256} << 10;

// Turns a picture file into the PNG the devices show: grey (with
// `blackAndWhite`, one bit), no larger than the screen. Returns the PNG, or
// nothing with `why` set when the bytes are no picture it can use.
using PictureConverter =
    std::function<std::optional<std::string>(std::string_view bytes, bool blackAndWhite, std::string& why)>;

struct WriteOptions {
  std::string title, author;  // over the source's own when not empty
  CodePage codePage = CodePage::Windows1252;
  bool blackAndWhite = false;
  std::string generator;                    // GENERATOR=
  rb::HeaderDate fallbackDate{2000, 1, 1};  // when the source has no date
  PictureConverter pictures;                // none: pictures are left out, with a warning
  // The workers that compress the entries. Unset: the process's pool (WorkerPool::Shared);
  // null: none, all on the writing thread. The book is the same whichever
  // it is.
  std::optional<std::shared_ptr<WorkerPool>> pool;
};

// The pool `options` name.
std::shared_ptr<WorkerPool> PoolOf(const WriteOptions& options);

struct WrittenBook {
  std::string bytes;  // the whole file
  int pages = 0;      // HTML pages, the contents page included
  int pictures = 0;
  int64_t changedCharacters = 0;  // written as a Latin form or "?"
  std::vector<std::string> warnings;
};

// The book made from `source`. Raises NothingToRead (subject Source) when no
// chapter gives any text or picture, EOutputLimitError when the book would
// pass the format's limits (entries, 2 GiB), and what reading the source
// raises.
WrittenBook WriteBook(book::Book& source, const WriteOptions& options);

// One entry of a book to be written: its name, its content as the reader
// sees it and its type (compressed entries are deflated here).
struct BookEntry {
  std::string name;
  std::string content;
  int32_t type = 0;
};
// The file of `entries` in this order: header (with `date`), table of
// contents, data without gaps, trailer. Compressed entries are cut into
// pages of 4096 bytes deflated as the devices want. Raises
// EOutputLimitError beyond 1000 entries or 2 GiB.
std::string BuildBookFile(const std::vector<BookEntry>& entries, const rb::HeaderDate& date,
                          const std::shared_ptr<WorkerPool>& pool = nullptr);

// The index page of an HTML page: its paragraph-making tags with the tag each
// is nested in, its paragraphs' offsets and its anchors' offsets.
struct PageIndex {
  struct Tag {
    std::string text;  // as written: "<P ALIGN=\"center\">"
    int parent = -1;
  };
  std::vector<Tag> tags;  // the first two: <HTML> and <BODY>
  std::vector<std::pair<int64_t, int>> paragraphs;
  std::vector<std::pair<std::string, int64_t>> names;
};
std::string FormatPageIndex(const PageIndex& index);

}  // namespace quarvel::rbwriter
