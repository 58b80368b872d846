// SPDX-License-Identifier: MIT
#pragma once
// Our own error types. Every failure that ends an operation is one of these,
// so callers can tell a missing file from a corrupt page from a full disk, and
// tests can assert the exact message.
//
// An error carries its context as fields: the cause (one code for the whole
// program, whatever type carries it), what it is about (the subject), the
// detail (what went wrong, in a few words), and, once a caller has added it,
// the book and the entry it concerns and what was being done. Message() puts
// them together the way the extraction window shows errors ("Cannot extract
// entry 2 "a.html" of "book.rb": read beyond end of file"); every other
// message is worded from the fields in frontend/Messages, never from the
// text.

#include <cstdint>
#include <exception>
#include <string>

namespace quarvel {

// What a failure is, whatever type carries it.
enum class ErrorCause {
  Other,
  CannotOpen,       // a file cannot be opened for reading (EFOpenError)
  CannotCreate,     // a file cannot be created or put in place (EFCreateError)
  CannotWrite,      // bytes cannot be written (EWriteError; standard output)
  SystemCall,       // another call into the system failed (EInOutError)
  BeyondEnd,        // a read or seek past the end of the file (EReadError)
  CutShort,         // data ends before what it must hold (EReadError)
  BadData,          // zlib refused a page (EZlibError)
  BadStructure,     // a structure that cannot be used as it stands (EFormatError)
  OutOfRange,       // an argument outside what an operation takes (EIndexError)
  UnsafePath,       // a name or path that is no place to write (EUnsafePathError)
  Exists,           // a file that may not be replaced is there (EFileExistsError)
  TooMuch,          // work or output beyond a limit (EOutputLimitError; content a conversion cannot hold)
  NotABook,         // not an RB book, or one whose table of contents cannot be used (EProbeError)
  NotASource,       // no EPUB, HTML or text file a book can be made of (ENotASourceError)
  NothingToRead,    // a book or source without a page that can be read
  OutputIsInput,    // the output path names the book or source itself
  OutputTaken,      // the output of an earlier book or source of the same run
  NoOutputName,     // no output name can be made from the input's path
  UnknownEncoding,  // an encoding or code page that cannot be read or written
  NotALanguage,     // not a language tag
  NoSuchEntry,      // a book without the entry asked for
  Encrypted,        // a book with encrypted entries, which an operation leaves alone
  Usage,            // a command line that does not fit the command (EUsageError)
  Conflict,         // another run holds or replaced a file being changed (EConflictError)
};

// What a failure is about, where the front end's words depend on it: a book
// read, a source a book is made of, an output written, an option given (a
// failure about an option is the caller's to fix: a usage error).
enum class ErrorSubject { None, Book, Source, Output, Option };

// Where an error happened, as a caller adds it.
struct ErrorContext {
  std::string doing;      // how the lead begins: "Cannot extract", "Cannot open", ...
  std::string book;       // the book's path
  int32_t entry = 0;      // its TOC entry (1-based); 0: the book as a whole
  std::string entryName;  // the entry's name as stored

  bool Empty() const { return doing.empty() && book.empty() && entry == 0; }
};

class EQuarvelError : public std::exception {
 public:
  explicit EQuarvelError(std::string detail, ErrorCause cause = ErrorCause::Other,
                         ErrorSubject subject = ErrorSubject::None)
      : detail_(std::move(detail)), message_(detail_), cause_(cause), subject_(subject) {}
  const char* what() const noexcept override { return message_.c_str(); }
  // The whole message: the lead the context makes, then the detail.
  const std::string& Message() const { return message_; }
  // What went wrong, without the context.
  const std::string& Detail() const { return detail_; }
  ErrorCause Cause() const { return cause_; }
  ErrorSubject Subject() const { return subject_; }
  const ErrorContext& Context() const { return context_; }

  // Adds the book and entry the error concerns and what was being done,
  // before rethrowing with `throw;` (which keeps the dynamic type); what a
  // caller deeper down set stays. The message then leads with `<doing> entry
  // <index> "<name>" of "<book>"` (the parts there are; names with their
  // control characters escaped).
  void SetContext(ErrorContext context);
  // Puts `lead` and ": " in front of the detail (and so of the message): for
  // a caller that says what it was doing without naming a book or an entry.
  void AddLead(const std::string& lead);

 private:
  std::string detail_;
  std::string message_;
  ErrorCause cause_;
  ErrorSubject subject_;
  ErrorContext context_;
};

// A failure the system reported with an error number (errno), kept with the
// message so that a caller can tell "permission denied" from "no such file"
// without parsing text.
class ESystemError : public EQuarvelError {
 public:
  ESystemError(std::string message, int errorCode, ErrorCause cause)
      : EQuarvelError(std::move(message), cause), errorCode_(errorCode) {}
  int ErrorCode() const { return errorCode_; }

 private:
  int errorCode_;
};

// A file could not be opened for reading.
class EFOpenError : public ESystemError {
 public:
  EFOpenError(const std::string& path, int errorCode);
};

// A file could not be created (or replaced) for writing.
class EFCreateError : public ESystemError {
 public:
  EFCreateError(const std::string& path, int errorCode);
};

// A read or a positioning that reaches beyond the end of a file (cause
// BeyondEnd), or data that ends before what it must hold (CutShort).
class EReadError : public EQuarvelError {
 public:
  explicit EReadError(std::string message, ErrorCause cause = ErrorCause::CutShort)
      : EQuarvelError(std::move(message), cause) {}
  // "read beyond end of file" and "seek beyond end of file".
  static EReadError ReadBeyondEnd() { return EReadError("read beyond end of file", ErrorCause::BeyondEnd); }
  static EReadError SeekBeyondEnd() { return EReadError("seek beyond end of file", ErrorCause::BeyondEnd); }
};

// A write that did not store all its bytes.
class EWriteError : public ESystemError {
 public:
  EWriteError(const std::string& path, int errorCode);
};

// A failed system call other than open, create, read and write (changing
// directory, listing a directory); carries the system's error code.
class EInOutError : public ESystemError {
 public:
  EInOutError(const std::string& what, int errorCode);
};

// zlib refused a page (corrupt data, or a stream that ended too early).
class EZlibError : public EQuarvelError {
 public:
  EZlibError(const std::string& message, int zlibCode)
      : EQuarvelError(message, ErrorCause::BadData), zlibCode_(zlibCode) {}
  int ZlibCode() const { return zlibCode_; }

 private:
  int zlibCode_;
};

// A book's structure cannot be used as it stands (a negative or oversized page
// count, a table index outside the table).
class EFormatError : public EQuarvelError {
 public:
  explicit EFormatError(std::string message) : EQuarvelError(std::move(message), ErrorCause::BadStructure) {}
};

// An argument outside the range an operation accepts.
class EIndexError : public EQuarvelError {
 public:
  explicit EIndexError(std::string message) : EQuarvelError(std::move(message), ErrorCause::OutOfRange) {}
};

// A name taken from a book would reach outside the output directory, or
// what stands at an output path is no place to write (a link, a device).
class EUnsafePathError : public EQuarvelError {
 public:
  explicit EUnsafePathError(std::string message) : EQuarvelError(std::move(message), ErrorCause::UnsafePath) {}
};

// A file is already at a path that may not be replaced.
class EFileExistsError : public EQuarvelError {
 public:
  explicit EFileExistsError(const std::string& path);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A file a book is to be made of that is no EPUB, HTML or text file the
// writer can read, or not the kind its name says.
class ENotASourceError : public EQuarvelError {
 public:
  explicit ENotASourceError(std::string detail)
      : EQuarvelError(std::move(detail), ErrorCause::NotASource, ErrorSubject::Source) {}
};

// A command line that does not fit the command's usage: an option's value
// it cannot take, options that do not go together.
class EUsageError : public EQuarvelError {
 public:
  explicit EUsageError(std::string detail)
      : EQuarvelError(std::move(detail), ErrorCause::Usage, ErrorSubject::Option) {}
};

// A book whose entries would write far more than the book holds (entries
// may share their data): refused before anything is written, unless the
// caller allows it.
class EOutputLimitError : public EQuarvelError {
 public:
  explicit EOutputLimitError(std::string message, ErrorSubject subject = ErrorSubject::Book)
      : EQuarvelError(std::move(message), ErrorCause::TooMuch, subject) {}
};

// A file that was to be changed is being changed by another run, or was
// replaced while it was read: it is left as that run made it.
class EConflictError : public EQuarvelError {
 public:
  explicit EConflictError(std::string message) : EQuarvelError(std::move(message), ErrorCause::Conflict) {}
};

// An error number of our own beside the system's (which are all positive):
// a file that is no regular file -- a FIFO, a device, a socket -- where a
// book or a page is expected. Reading one could wait forever or never end.
inline constexpr int kNotRegularFile = -1;

// The system's text for an errno value, or ours for kNotRegularFile ("not a
// regular file").
std::string SystemErrorText(int errorCode);

}  // namespace quarvel
