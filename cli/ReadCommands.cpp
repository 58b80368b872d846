// SPDX-License-Identifier: MIT
// quarvel-cli cat and excerpt: one entry's bytes, and the paragraph excerpt
// of one page, without extracting anything.

#include <algorithm>
#include <climits>
#include <limits>
#include <ostream>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "reader/BookIndex.h"
#include "reader/EntryContent.h"
#include "reader/PageExcerpt.h"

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

// The index of the entry ENTRY names: a number in 1 .. the entry count is an
// index, anything else an exact name (the last entry of that name).
int32_t FindEntry(const BookIndex& book, const std::string& entry) {
  const std::optional<int64_t> number = ParseCount(entry, book.EntryCount());
  if (number && *number >= 1) return static_cast<int32_t>(*number);
  for (int32_t i = book.EntryCount(); i >= 1; --i)
    if (book.Entry(i).name == entry) return i;
  throw EQuarvelError(
      "no entry " + Quoted(entry) + " (give a name or an index 1 to " + std::to_string(book.EntryCount()) + ")",
      ErrorCause::NoSuchEntry, ErrorSubject::Book);
}

// Runs `body`; an error of ours it raises concerns entry `index` of `book`.
template <typename Body>
void AboutEntry(const BookIndex& book, int32_t index, Body&& body) {
  try {
    body();
  } catch (EQuarvelError& e) {
    ErrorContext context;
    context.entry = index;
    context.entryName = book.Entry(index).name;
    e.SetContext(std::move(context));
    throw;
  }
}

}  // namespace

int RunCat(const CatOptions& options, std::ostream& out, std::ostream& err) {
  try {
    AboutBook(options.book, [&] {
      const BookIndex book = OpenBookIndex(options.book);
      const int32_t index = FindEntry(book, options.entry);
#ifdef _WIN32
      _setmode(_fileno(stdout), _O_BINARY);  // the bytes exactly, line ends included
#endif
      try {
        AboutEntry(book, index, [&] {
          EntryContent content(book, index);
          content.Read(options.offset, options.length.value_or(std::numeric_limits<int64_t>::max()),
                       [&](const char* data, size_t size) { out.write(data, static_cast<std::streamsize>(size)); });
        });
      } catch (...) {
        out.flush();  // the bytes before the fault come first
        throw;
      }
    });
    CheckOutput(out);
    return kExitOk;
  } catch (...) {
    err << "quarvel-cli: " << frontend::CurrentCommandFailure() << "\n";
    return kExitFailure;
  }
}

int RunExcerpt(const ExcerptOptions& options, std::ostream& out, std::ostream& err) {
  try {
    AboutBook(options.book, [&] {
      const BookIndex book = OpenBookIndex(options.book);
      const int32_t index = FindEntry(book, options.entry);
      const rb::TocEntry& entry = book.Entry(index);
      if (entry.type != rb::kTypeCompressed)
        throw EQuarvelError(EntryLabel(index, entry.name) + " is stored, not compressed: it has no excerpt",
                            ErrorCause::OutOfRange, ErrorSubject::Book);
      std::string excerpt;
      AboutEntry(book, index, [&] {
        const std::unique_ptr<FileStream> stream = book.File().Another();
        excerpt = PageExcerpt(*stream, entry, static_cast<int32_t>(std::min<int64_t>(options.pos, INT32_MAX)));
      });
      // What the reader's excerpt buffer gives: up to the first zero byte. A
      // page's escape sequences would reach the terminal: its lines are kept,
      // its control characters shown as the CLI shows them elsewhere.
      out << EscapeControls(excerpt.substr(0, excerpt.find('\0')), LineEnds::Kept) << "\n";
    });
    CheckOutput(out);
    return kExitOk;
  } catch (...) {
    err << "quarvel-cli: " << frontend::CurrentCommandFailure() << "\n";
    return kExitFailure;
  }
}

}  // namespace quarvel::cli
