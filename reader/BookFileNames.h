// SPDX-License-Identifier: MIT
#pragma once
// The names of the files that go with a book, for every front end alike:
// where its entries are extracted to, where its EPUB goes, what stands for
// its title when it has none, and what a book written from another file is
// called. Paths are file-system bytes.

#include <string>
#include <string_view>

namespace quarvel {

// The extension of RB books, as their makers wrote it; any case is taken.
inline constexpr std::string_view kBookExtension = ".rb";

// The output directory of the book at `bookPath`: the path less the last
// three characters of its file name (its ".rb"), counted as code points
// where the name is valid UTF-8 and as bytes otherwise, so that no
// character is split. Empty where that leaves no name of its own -- a file
// name of three characters or fewer, or one that would become "." or ".."
// -- so that a book never extracts into its own directory or one above.
std::string OutputDirectory(const std::string& bookPath);

// Where the EPUB of `bookPath` goes by default: the path with a final ".rb"
// (any case) replaced by ".epub", or ".epub" appended when the file name is
// nothing but ".rb" or has another extension.
std::string EpubPathFor(const std::string& bookPath);

// Where the RB book written from `sourcePath` goes by default: the path with
// the extension of its file name replaced by ".rb" (".rb" appended to a name
// without one, or to a source that is an RB book already).
std::string RbPathFor(const std::string& sourcePath);

// The book's file name less a final ".rb" (any case), for a book without a
// title; the whole name when nothing else would be left. Bytes as stored.
std::string TitleFromFileName(const std::string& bookPath);

}  // namespace quarvel
