// SPDX-License-Identifier: MIT
#pragma once
// Our own error types. Every failure that ends an operation is one of these,
// so callers can tell a missing file from a corrupt page from a full disk, and
// tests can assert the exact message.

#include <exception>
#include <string>

namespace quarvel {

class EQuarvelError : public std::exception {
 public:
  explicit EQuarvelError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  // Puts `context` and ": " in front of the message; used by callers that add
  // what they were doing (the book, the entry) before rethrowing with `throw;`,
  // which keeps the dynamic type.
  void PrependContext(const std::string& context) { message_ = context + ": " + message_; }

 private:
  std::string message_;
};

// A failure the system reported with an error number (errno), kept with the
// message so that a caller can tell "permission denied" from "no such file"
// without parsing text.
class ESystemError : public EQuarvelError {
 public:
  ESystemError(std::string message, int errorCode) : EQuarvelError(std::move(message)), errorCode_(errorCode) {}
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

// A read or a positioning that reaches beyond the end of a file or of the
// data an entry declares.
class EReadError : public EQuarvelError {
 public:
  using EQuarvelError::EQuarvelError;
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
  EZlibError(const std::string& message, int zlibCode) : EQuarvelError(message), zlibCode_(zlibCode) {}
  int ZlibCode() const { return zlibCode_; }

 private:
  int zlibCode_;
};

// A book's structure cannot be used as it stands (a negative or oversized page
// count, a table index outside the table).
class EFormatError : public EQuarvelError {
 public:
  using EQuarvelError::EQuarvelError;
};

// An argument outside the range an operation accepts.
class EIndexError : public EQuarvelError {
 public:
  using EQuarvelError::EQuarvelError;
};

// A name taken from a book would reach outside the output directory, or
// what stands at an output path is no place to write (a link, a device).
class EUnsafePathError : public EQuarvelError {
 public:
  using EQuarvelError::EQuarvelError;
};

// A file is already at a path that may not be replaced.
class EFileExistsError : public EQuarvelError {
 public:
  explicit EFileExistsError(const std::string& path);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A book that cannot be turned into an EPUB as it stands, or settings and an
// output path the conversion cannot use. The message is one line.
class EConvertError : public EQuarvelError {
 public:
  enum class Code {
    NotABook,        // not an RB container, or its table of contents is unusable
    NoReadablePage,  // no HTML page, or every one is encrypted
    TooLarge,        // content beyond the conversion's limits
    OutputExists,    // the output file exists and may not be replaced
    OutputIsBook,    // the output path names the book itself
    BadEncoding,     // an encoding the conversion cannot read
    BadLanguage,     // not a language tag
  };
  EConvertError(Code code, const std::string& message) : EQuarvelError(message), code_(code) {}
  Code ErrorCode() const { return code_; }

 private:
  Code code_;
};

// A book whose entries would write far more than the book holds (entries
// may share their data): refused before anything is written, unless the
// caller allows it.
class EOutputLimitError : public EQuarvelError {
 public:
  using EQuarvelError::EQuarvelError;
};

// An error number of our own beside the system's (which are all positive):
// a file that is no regular file -- a FIFO, a device, a socket -- where a
// book or a page is expected. Reading one could wait forever or never end.
inline constexpr int kNotRegularFile = -1;

// The system's text for an errno value, or ours for kNotRegularFile ("not a
// regular file").
std::string SystemErrorText(int errorCode);

}  // namespace quarvel
