// SPDX-License-Identifier: MIT
#pragma once
// The readers of the sources an RB book is made from: an EPUB (2 or 3), an
// HTML file with the local pictures it shows, a plain text file. Each makes
// the book model (book/Book.h) of its source; the RB writer (rbwriter/)
// lays out any book.
//
// A source is hostile input. Nothing but the source is read: an EPUB's own
// members, an HTML file's pictures and style sheets beneath its folder (no
// link followed out of it, no absolute path); no entity an XML document
// declares is fetched; and every size is bounded before it is read.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "book/Book.h"

namespace quarvel::readers {

// Sizes a source may have: beyond them a part is left out with a warning
// (or, for the source itself, refused), so that no input makes the work or
// the memory grow past what a book needs.
inline constexpr int64_t kMaxSourceBytes = int64_t{512} << 20;  // an EPUB file (HTML and text: book::kMaxContentBytes)
inline constexpr int64_t kMaxChapterBytes = int64_t{64} << 20;  // one chapter's markup
inline constexpr int64_t kMaxPictureFileBytes = int64_t{32} << 20;  // one picture or style sheet
inline constexpr int64_t kMaxMemberBytes = int64_t{64} << 20;       // an EPUB's package documents
inline constexpr int kMaxChapters = 2000;
inline constexpr int kMaxNavigation = 20000;

struct SourceOptions : book::BookOptions {
  // The encoding of a plain text or HTML source, any name iconv knows;
  // empty: what an HTML file declares, else UTF-8 when the file is valid
  // UTF-8, else windows-1252.
  std::string inputEncoding;
};

// What kind a source file is, by its content first and its name second.
enum class SourceKind { Epub, Html, Text };

// The book the source at `path` makes. Raises ENotASourceError for a
// file that is not what its name says or cannot be used at all (a damaged
// EPUB without a readable package document, a binary file given as text,
// an RB book), UnknownEncoding (subject Option) for an input encoding iconv
// does not know, EFOpenError when it cannot be read, EOutputLimitError beyond
// kMaxSourceBytes.
std::shared_ptr<book::Book> ReadSource(const std::string& path, const SourceOptions& options = {});

// Reads a file of the source by its path within it ("images/a.png"), or
// nothing when there is none, it is larger than `limit`, or it cannot be
// read (a link, a device, a folder).
using FileReader = std::function<std::optional<std::string>(const std::string& path, int64_t limit)>;

// The same for sources in memory: `name` is the file name it would have.
std::shared_ptr<book::Book> ReadEpub(std::string bytes, const std::string& name, const SourceOptions& options = {});
std::shared_ptr<book::Book> ReadHtml(std::string bytes, const std::string& name, const SourceOptions& options,
                                     FileReader readFile);
std::shared_ptr<book::Book> ReadText(std::string_view bytes, const std::string& name,
                                     const SourceOptions& options = {});

// The files beneath `folder`, read without following a link anywhere on
// the way and refusing what is not a regular file: a source's pictures.
FileReader FolderReader(const std::string& folder);

}  // namespace quarvel::readers
