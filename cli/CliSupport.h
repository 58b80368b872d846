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

#include "reader/CheckBook.h"  // ProbeFailure
#include "reader/rbfile.h"

namespace quarvel {
class TFileStream;
}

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
std::string Text(std::string_view bytes);
// Text(), with control characters as \xHH: safe on one terminal line.
std::string Shown(std::string_view bytes);
// `name` quoted for a message: "name", shown as above.
std::string Quoted(std::string_view name);

// The book at `path` opened for reading, once for all a command reads of
// it. Raises BookError "cannot open: <reason>" when it cannot be opened (a
// FIFO, a device: "not a regular file").
std::shared_ptr<const TFileStream> OpenBookFile(const std::string& path);

// A reader with `book` probed. Raises BookError with ProbeFailure's text,
// or with the damage when the information record lies beyond the file.
std::unique_ptr<Trbfile> OpenBook(const std::shared_ptr<const TFileStream>& book);

// Inside a catch block: the error being handled as the reason that follows
// "BOOK: " or "BOOK: entry N "name": " -- a damaged book, a file that cannot
// be written, in plain words. `entryIndex` and `entryName` name the entry
// the error concerns (0: none), `book` is the book's path, so that the
// reader's lead ("Cannot extract entry 1 "x" of "book": ") is not repeated.
std::string PlainReason(const std::string& book, int32_t entryIndex, const std::string& entryName);

// `entry N "name"`, shown.
std::string EntryLabel(int32_t index, std::string_view name);

// Inside a catch block: the error being handled as one line without the
// "quarvel-cli: " lead -- a BookError as "BOOK: reason", others by message.
std::string CurrentFailureText();

// Flushes `out`; raises OutputError when it failed at any time.
void CheckOutput(std::ostream& out);

// True when file descriptor `fd` is a terminal.
bool IsTerminal(int fd);

}  // namespace quarvel::cli
