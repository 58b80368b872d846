// SPDX-License-Identifier: MIT
#pragma once
// What a book's thumbnail shows, read from the book model (book/Book.h)
// without any drawing library: its cover picture, chosen by the model's
// rule (the EPUB's cover is the same), and the title and author to draw
// when there is none.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "book/Book.h"

namespace quarvel {
class FileStream;
}

namespace quarvel::thumbnailer {

struct CoverSource {
  // The book's cover picture; none for a book without one, and for a book
  // that has no page to read (every page encrypted, or none at all), whose
  // information is still worth showing.
  std::optional<book::PictureContent> picture;
  // UTF-8 as the book's other views show them (decoded as its pages are),
  // without control characters or blanks at either end. The title is never
  // empty: the file name, less a final ".rb", stands in for a book without
  // one. The author may be empty.
  std::string title;
  std::string author;
};

// Reads what the thumbnail of the book at `bookPath` shows, as a reading
// view reads it: damage after the first page's picture, or in its text,
// still gives the cover or the drawn one. Only the first page of the
// reading order and the cover picture are read, all from the file opened
// once. Raises EFOpenError (also for a FIFO or a device) and EProbeError for
// a file that is no book. Changes nothing on disk.
CoverSource ReadCoverSource(const std::string& bookPath);
// The same for the book `book` has opened (a read stream): the picture and
// the fields all come from that file, whatever its path names meanwhile.
CoverSource ReadCoverSource(const std::shared_ptr<const FileStream>& book);

}  // namespace quarvel::thumbnailer
