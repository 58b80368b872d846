// SPDX-License-Identifier: MIT
#pragma once
// What the commands share: exit statuses, the book probed with its failures
// as our errors, text fit for a terminal and for JSON, and standard output
// checked for failed writes. Failures are our errors (base/Exceptions.h),
// worded in frontend/Messages.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "frontend/Messages.h"
#include "reader/BookIndex.h"

namespace quarvel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Bytes from a book or the file system as UTF-8 for display: unchanged when
// valid UTF-8, else read as Windows-1252 -- the way the window shows them.
inline std::string Text(std::string_view bytes) { return DisplayText(bytes); }
// Text(), with control characters as \xHH: safe on one terminal line; a
// name quoted for a message; `entry N "name"`.
using frontend::EntryLabel;
using frontend::Quoted;
using frontend::Shown;

// The book at `path` probed, opened once for all a command reads of it.
// Raises EProbeError for a probe that fails ("cannot open: not a regular
// file" for a FIFO or a device), EReadError (CutShort) when its information
// record runs past the end of the file; both name the book in their context.
BookIndex OpenBookIndex(const std::string& path);

// Runs `body`; an error of ours it raises is about `book` from then on (its
// context names the book, unless a caller deeper down named one).
template <typename Body>
decltype(auto) AboutBook(const std::string& book, Body&& body) {
  try {
    return body();
  } catch (EQuarvelError& e) {
    ErrorContext context;
    context.book = book;
    e.SetContext(std::move(context));
    throw;
  }
}

// Flushes `out`; raises CannotWrite (subject Output) when it failed at any
// time.
void CheckOutput(std::ostream& out);

// The error of standard output that could not take what was written to it
// (a full disk, a closed pipe).
EQuarvelError StandardOutputError();

// True when file descriptor `fd` is a terminal.
bool IsTerminal(int fd);

}  // namespace quarvel::cli
