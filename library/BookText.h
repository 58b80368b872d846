// SPDX-License-Identifier: MIT
#pragma once
// A book as the library reads it: what it says about itself and the text of
// each chapter, in reading order, as words. Everything the library knows of
// the book model comes through here, so that the model may change under it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quarvel {
class FileStream;
class WorkerPool;
}  // namespace quarvel

namespace quarvel::readers {
class RbBook;
}

namespace quarvel::library {

// The most text kept of one chapter and of one book: a long novel has about
// a megabyte, and a book may claim a thousand pages of megabytes each.
inline constexpr size_t kMaxChapterTextBytes = 4 << 20;
inline constexpr size_t kMaxBookTextBytes = 16 << 20;

struct BookFacts {
  std::string title;  // never empty
  std::string author;
  std::string publisher;
  std::string genre;
  std::string date;  // YYYY-MM-DD from the header, or empty
};

struct ChapterText {
  size_t number = 0;     // its place in the reading order, from 0
  int32_t entry = 0;     // the page (TOC slot, 1-based)
  std::string title;     // never empty
  std::string text;      // UTF-8 words parted by single blanks; markup and pictures left out
  bool damaged = false;  // part or all of the page could not be read; `text` has what could
};

class BookText {
 public:
  // Plans the book `file` opened: its reading order, which parses its first
  // page. Damage in a page is passed over, as a reading view passes over
  // it. Raises what the book model raises for a book it cannot read at all
  // (NotABook, NothingToRead, TooMuch; EReadError ...).
  explicit BookText(std::shared_ptr<const FileStream> file);
  ~BookText();

  // Title, author, publisher, genre decoded as the first page is; the date
  // from the header. Reads the first page.
  BookFacts Facts() const;

  // The code page the information record is read in, as the model reads it
  // ("WINDOWS-1252", "WINDOWS-1251", "UTF-8", ...). Reads the first bytes of
  // the first page.
  std::string RecordEncoding() const;

  size_t Chapters() const;

  // Calls `take` with each chapter in reading order, each read and decoded
  // only when its turn comes; stops when `take` returns false. A page that
  // cannot be read whole is handed on damaged, with what could be read, and
  // the book goes on; an encrypted one with no text. The texts handed on add
  // up to at most kMaxBookTextBytes; chapters past it come with empty text.
  // With `pool`, its idle workers read a few chapters ahead of the one
  // taken (and this thread reads a chapter nobody has begun rather than
  // wait). Raises what reading raises. Not for two threads at once.
  void ForEachChapter(const std::function<bool(ChapterText&&)>& take, WorkerPool* pool = nullptr) const;

 private:
  std::shared_ptr<readers::RbBook> book_;
};

}  // namespace quarvel::library
