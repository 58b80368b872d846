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
// ConvertBook runs a helper thread of its own for reading and compressing
// while it writes pages; it returns only when that thread is done. Calls on
// different books may run in parallel.
//
// Failures raise our exception types (base/Exceptions.h) with a one-line
// message: EFOpenError for a book that cannot be opened, EConvertError for a
// book or settings the conversion cannot use (its ErrorCode() tells which),
// EReadError/EZlibError/EFormatError for damaged content (led by the entry),
// EFCreateError/EWriteError for the output. Messages do not name the book;
// the caller knows it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarvel {
class TFileStream;
}

namespace quarvel::epub {

struct ConvertOptions {
  // The code page of every page and of the information record, overriding
  // the default (windows-1252) and what a page declares: any name the
  // system's iconv knows, e.g. windows-1252, windows-1251, iso-8859-1, utf-8.
  // Empty: a page's byte order mark, else its <META ... charset=...>, else
  // windows-1252.
  std::string encoding;
  // dc:language and the pages' language, a language tag such as "en" or
  // "pt-BR". Empty: the information record's TITLE_LANGUAGE when it is a tag,
  // else "en".
  std::string language;
  // Replace an existing file at the output path.
  bool force = false;
  // dcterms:modified and the date of every member, in seconds since 1970
  // (UTC). Unset: the date in the book's header when it is a plausible one,
  // else the book file's modification time.
  std::optional<int64_t> modified;
  // Receives each warning as one line (an encrypted page left out, an image
  // that is not PNG, GIF or JPEG, ...). Unset: warnings are dropped.
  std::function<void(const std::string& warning)> onWarning;
};

// The image that stands for the book: the first usable image of the first
// page in reading order.
struct CoverImage {
  int32_t entry = 0;      // TOC slot, 1-based
  std::string bytes;      // the entry's content, unchanged
  std::string mediaType;  // image/png, image/gif or image/jpeg
};

struct BookPlan {
  // TOC slots of the pages in reading order: the page the information
  // record's BODY names, then the pages it links to in document order (each
  // once), then every other page in TOC order. Encrypted pages are left out.
  std::vector<int32_t> spine;
  std::optional<CoverImage> cover;
};

struct ConvertResult {
  std::string output;  // the file written
  size_t pages = 0;    // content documents
  size_t images = 0;
};

// The book's reading order and cover, without converting it: only the first
// page of the reading order is parsed. Raises what ConvertBook raises for
// reading the book (not for the output).
BookPlan PlanBook(const std::string& bookPath, const ConvertOptions& options = {});
// The same for the book `book` has opened (a read stream): everything is
// read from that file, whatever its path names meanwhile.
BookPlan PlanBook(std::shared_ptr<const TFileStream> book, const ConvertOptions& options = {});

// Converts the book at `bookPath` into the EPUB file `outputPath`, written
// under a temporary name in the same directory and renamed into place only
// when complete: after a failure there is nothing new at `outputPath` and no
// temporary file. An existing file there is replaced only with options.force;
// the book itself never is. The book is opened once: all of it is read from
// the file opened, whatever its path names meanwhile.
ConvertResult ConvertBook(const std::string& bookPath, const std::string& outputPath,
                          const ConvertOptions& options = {});
// The same for the book `book` has opened (a read stream).
ConvertResult ConvertBook(std::shared_ptr<const TFileStream> book, const std::string& outputPath,
                          const ConvertOptions& options = {});

// Where the EPUB of `bookPath` goes by default: the path with a final ".rb"
// (any case) replaced by ".epub", or ".epub" appended.
std::string EpubPathFor(const std::string& bookPath);

// Raise EConvertError (BadEncoding / BadLanguage) for an encoding the
// conversion cannot read, or for text that is not a language tag; for a
// caller that checks its settings before any work.
void CheckEncoding(const std::string& encoding);
void CheckLanguage(const std::string& tag);

}  // namespace quarvel::epub
