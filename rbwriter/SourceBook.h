// SPDX-License-Identifier: MIT
#pragma once
// What a book is made from, whatever the source: its metadata, its chapters
// in reading order (HTML or XHTML, as the source holds them), its
// navigation and a way to read the pictures the chapters name. EPUB, HTML
// and plain text sources are read into this one model; the layout works
// from it alone.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reader/RbFormat.h"

namespace quarvel::rbwriter {

// Sizes a source may have: beyond them a part is left out with a warning
// (or, for the source itself, refused), so that no input makes the work or
// the memory grow past what a book needs.
inline constexpr int64_t kMaxSourceBytes = int64_t{512} << 20;      // an EPUB, HTML or text file
inline constexpr int64_t kMaxChapterBytes = int64_t{64} << 20;      // one chapter's markup
inline constexpr int64_t kMaxPictureFileBytes = int64_t{32} << 20;  // one picture file
inline constexpr int64_t kMaxMemberBytes = int64_t{64} << 20;       // an EPUB's package documents
inline constexpr int kMaxChapters = 2000;
inline constexpr int kMaxNavigation = 20000;

struct SourceChapter {
  // Its name in the source, the one links name it by: an EPUB member's path,
  // the HTML file's name.
  std::string path;
  std::string markup;  // the chapter's HTML or XHTML
  // The HTML parser's name for the markup's encoding; empty: what the markup
  // declares, else UTF-8.
  std::string encoding;
  // A whole book in one file: its pages begin at its top-level headings.
  bool wholeBook = false;
  // XHTML, read as XML first (an EPUB's chapters: "<a id="x"/>" must not
  // open an element), as HTML when it is not well-formed.
  bool xhtml = false;
};

struct NavigationPoint {
  std::string label;   // UTF-8
  std::string target;  // a chapter's path, with "#fragment" when it has one
  int depth = 0;       // 0 at the top level
};

struct SourceBook {
  // Metadata, UTF-8; empty when the source does not say.
  std::string title, author, publisher, genre, language, isbn, rights;
  // The source's own date, when it has one.
  std::optional<rb::HeaderDate> date;
  std::vector<SourceChapter> chapters;
  std::vector<NavigationPoint> navigation;
  std::string cover;  // the path of the cover picture, or empty
  // The bytes of the file at `path` (a path as the chapters' links resolve
  // it), or nothing when the source has no such file or it is too large.
  std::function<std::optional<std::string>(const std::string& path)> readFile;
  // What was left out or is doubtful, in plain words, for the person who
  // made the book.
  std::vector<std::string> warnings;
  // Bytes that identify the source's content, for the book's own identifier.
  std::string fingerprint;
};

struct SourceOptions {
  // The encoding of a plain text or HTML source, as iconv and the HTML
  // parser name it; empty: UTF-8 for text, what the HTML declares.
  std::string inputEncoding;
};

// What kind a source file is, by its content first and its name second.
enum class SourceKind { Epub, Html, Text };

// Reads the source at `path`. Raises NotASource (subject Source) for a file
// that is not what its name says or cannot be used at all (a damaged
// EPUB without a readable package document, a binary file given as text),
// UnknownEncoding for an input encoding the system lacks, EFOpenError when it
// cannot be read, EOutputLimitError beyond kMaxSourceBytes.
SourceBook ReadSource(const std::string& path, const SourceOptions& options = {});

// The same for sources in memory: `name` is the file name it would have.
SourceBook ReadEpub(std::string bytes, const std::string& name);
SourceBook ReadHtml(std::string bytes, const std::string& name, const SourceOptions& options,
                    std::function<std::optional<std::string>(const std::string&)> readFile);
SourceBook ReadText(std::string_view bytes, const std::string& name, const SourceOptions& options);

// `href` as it names a file from the chapter at `base`: the path it
// resolves to within the source ("a/b.xhtml" and "../c.png" give "c.png"),
// percent-escapes decoded, with its "#fragment" kept apart ("#x" alone
// names `base`). `external` for a link that leaves the source: a scheme, an
// absolute path, more ".." than there are folders.
struct ResolvedLink {
  std::string path;
  std::string fragment;
  bool external = false;  // it names something outside the source
};
ResolvedLink ResolveLink(const std::string& base, const std::string& href);

}  // namespace quarvel::rbwriter
