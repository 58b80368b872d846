// SPDX-License-Identifier: MIT
#pragma once
// What the commands share: exit statuses, the one error type a command
// raises about a book, failures said in plain words, text fit for a terminal
// and for JSON, and standard output checked for failed writes.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/Text.h"
#include "frontend/Messages.h"
#include "reader/BookIndex.h"

namespace quarvel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A command line that does not fit the command's usage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure about a book, reported as "quarvel-cli: BOOK: reason".
class BookError : public std::runtime_error {
 public:
  BookError(std::string book, const std::string& reason) : std::runtime_error(reason), book_(std::move(book)) {}
  const std::string& Book() const { return book_; }

 private:
  std::string book_;
};

// Standard output could not take what was written to it (a full disk, a
// closed pipe).
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bytes from a book or the file system as UTF-8 for display: unchanged when
// valid UTF-8, else read as Windows-1252 -- the way the window shows them.
inline std::string Text(std::string_view bytes) { return DisplayText(bytes); }
// Text(), with control characters as \xHH: safe on one terminal line; a
// name quoted for a message; `entry N "name"`.
using frontend::EntryLabel;
using frontend::Quoted;
using frontend::Shown;

// The book at `path` probed, opened once for all a command reads of it.
// Raises BookError with the probe's failure in plain words ("cannot open:
// not a regular file" for a FIFO or a device), or with the damage when its
// information record runs past the end of the file.
BookIndex OpenBookIndex(const std::string& path);

// Inside a catch block: the error being handled as the reason that follows
// "BOOK: " or "BOOK: entry N "name": " -- a damaged book, a file that cannot
// be written, in plain words (frontend/Messages). `entryIndex` and
// `entryName` name the entry the error concerns when its context does not.
inline std::string PlainReason(int32_t entryIndex = 0, std::string_view entryName = {}) {
  return frontend::CurrentErrorText(entryIndex, entryName);
}

// Inside a catch block: the error being handled as one line without the
// "quarvel-cli: " lead -- a BookError as "BOOK: reason", others by message.
std::string CurrentFailureText();

// Flushes `out`; raises OutputError when it failed at any time.
void CheckOutput(std::ostream& out);

// True when file descriptor `fd` is a terminal.
bool IsTerminal(int fd);

}  // namespace quarvel::cli
