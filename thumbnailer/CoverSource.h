// SPDX-License-Identifier: MIT
#pragma once
// What a book's thumbnail shows, read from the book without any drawing
// library: its cover picture, chosen by the rule that gives an EPUB its
// cover, and the title and author to draw when there is no picture.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "epub/Publication.h"

namespace quarvel {
class FileStream;
}

namespace quarvel::thumbnailer {

struct CoverSource {
  // The first usable image of the first page in reading order; none for a
  // book without one, and for a book that has no page to read (every page
  // encrypted, or none at all), whose information is still worth showing.
  std::optional<epub::CoverImage> picture;
  // UTF-8 as the window shows a book's fields, without control characters or
  // blanks at either end. The title is never empty: the file name, less a
  // final ".rb", stands in for a book without one. The author may be empty.
  std::string title;
  std::string author;
};

// Reads what the thumbnail of the book at `bookPath` shows; only the first
// page of the reading order and the cover picture are read, all from the
// file opened once. Raises what epub::PlanPublication and its Cover() raise for a book it cannot
// read (EFOpenError, also for a FIFO or a device; EConvertError NotABook or
// TooLarge, EReadError, EZlibError, EFormatError), with the same messages.
// Changes nothing on disk.
CoverSource ReadCoverSource(const std::string& bookPath);
// The same for the book `book` has opened (a read stream): the picture and
// the fields all come from that file, whatever its path names meanwhile.
CoverSource ReadCoverSource(const std::shared_ptr<const FileStream>& book);

// A field of the information record (bytes as stored) as the cover shows it:
// UTF-8 when valid, else Windows-1252, control characters left out, blanks
// at either end trimmed.
std::string CoverText(std::string_view bytes);

}  // namespace quarvel::thumbnailer
