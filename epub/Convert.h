// SPDX-License-Identifier: MIT
#pragma once
// Turning an RB book into an EPUB 3 publication that any reading system
// opens: every HTML page an XHTML content document, every image the pages
// use with its bytes unchanged, a reading order, a table of contents (a
// navigation document and an NCX), the book's metadata and one stylesheet.
// Everything is read from the book in place; nothing is extracted.
//
// The same book with the same options always gives the same bytes: members
// in a fixed order with one fixed date, an identifier taken from the book
// itself, nothing from the clock, the locale or the directory.
//
// ConvertBook reads and compresses pages on the idle workers of a pool
// (ConvertOptions::pool) while it writes pages; it returns only when they
// are done. Calls on different books may run in parallel.
//
// Failures raise our exception types (base/Exceptions.h) with a one-line
// message: EFOpenError for a book that cannot be opened, EProbeError for a
// file that is no RB book, causes NothingToRead and TooMuch for a book the
// conversion cannot use, UnknownEncoding and NotALanguage (subject Option)
// for settings, EReadError/EZlibError/EFormatError for damaged content (led
// by the entry), EFileExistsError, OutputIsInput and
// EFCreateError/EWriteError for the output. The words frontend/Messages
// makes of them do not name the book; the caller knows it.

#include <memory>
#include <string>

#include "epub/Publication.h"

namespace quarvel {
class FileStream;
}

namespace quarvel::epub {

struct ConvertResult {
  std::string output;  // the file written
  size_t pages = 0;    // content documents
  size_t images = 0;
};

// Converts the book at `bookPath` into the EPUB file `outputPath`, written
// under a temporary name in the same directory and renamed into place only
// when complete: after a failure there is nothing new at `outputPath` and no
// temporary file. An existing file there is replaced only with options.force;
// the book itself never is. The book is opened once: all of it is read from
// the file opened, whatever its path names meanwhile.
ConvertResult ConvertBook(const std::string& bookPath, const std::string& outputPath,
                          const ConvertOptions& options = {});
// The same for the book `book` has opened (a read stream).
ConvertResult ConvertBook(std::shared_ptr<const FileStream> book, const std::string& outputPath,
                          const ConvertOptions& options = {});

// Writes `publication` as the EPUB file `outputPath`, as ConvertBook does
// (ConvertBook is PlanPublication and this): reads every page and image
// that is not read yet, raising what reading raises; options.force of the
// plan's options says whether an existing file is replaced. The bytes are
// the same whatever was asked of the publication before.
ConvertResult WriteEpub(const Publication& publication, const std::string& outputPath);

}  // namespace quarvel::epub
