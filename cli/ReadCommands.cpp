// SPDX-License-Identifier: MIT
// quarvel-cli cat and excerpt: one entry's bytes, and the paragraph excerpt
// of one page, without extracting anything.

#include <limits>
#include <ostream>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "reader/EntryContent.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

namespace quarvel::cli {

namespace {

// A decimal number of digits only, or nothing when it is not one or exceeds
// `max`.
std::optional<int64_t> ParseCount(const std::string& text, int64_t max) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// The index of the entry ENTRY names: a number in 1 .. Nfiles is an index,
// anything else an exact name (the last entry of that name).
int32_t FindEntry(const Trbfile& book, const std::string& path, const std::string& entry) {
  const std::optional<int64_t> number = ParseCount(entry, book.Nfiles());
  if (number && *number >= 1) return static_cast<int32_t>(*number);
  for (int32_t i = book.Nfiles(); i >= 1; --i)
    if (book.EntryName(i) == entry) return i;
  throw BookError(
      path, "no entry " + Quoted(entry) + " (give a name or an index 1 to " + std::to_string(book.Nfiles()) + ")");
}

}  // namespace

int RunCat(const CatOptions& options, std::ostream& out, std::ostream& err) {
  try {
    const std::string& path = options.book;
    const auto file = OpenBookFile(path);
    const auto book = OpenBook(file);
    const int32_t index = FindEntry(*book, path, options.entry);
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // the bytes exactly, line ends included
#endif
    const std::string name = book->EntryName(index);
    try {
      EntryContent content(*file, {name, book->EntryLength(index), book->EntryOffset(index), book->EntryType(index)});
      content.Read(options.offset, options.length.value_or(std::numeric_limits<int64_t>::max()),
                   [&](const char* data, size_t size) { out.write(data, static_cast<std::streamsize>(size)); });
    } catch (...) {
      out.flush();  // the bytes before the fault come first
      throw BookError(path, PlainReason(path, index, name));
    }
    CheckOutput(out);
    return kExitOk;
  } catch (...) {
    err << "quarvel-cli: " << CurrentFailureText() << "\n";
    return kExitFailure;
  }
}

int RunExcerpt(const ExcerptOptions& options, std::ostream& out, std::ostream& err) {
  try {
    const std::string& path = options.book;
    const auto book = OpenBook(OpenBookFile(path));
    const int32_t index = FindEntry(*book, path, options.entry);
    const std::string name = book->EntryName(index);
    // The reader passes over stored entries without a word; say why.
    if (book->EntryType(index) != rb::kTypeCompressed)
      throw BookError(path, EntryLabel(index, name) + " is stored, not compressed: it has no excerpt");
    try {
      book->ExtractOffset(index, static_cast<int32_t>(options.pos));
    } catch (...) {
      throw BookError(path, PlainReason(path, index, name));
    }
    out << book->Excerpt() << "\n";
    CheckOutput(out);
    return kExitOk;
  } catch (...) {
    err << "quarvel-cli: " << CurrentFailureText() << "\n";
    return kExitFailure;
  }
}

}  // namespace quarvel::cli
