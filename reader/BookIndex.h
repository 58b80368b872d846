// SPDX-License-Identifier: MIT
#pragma once
// The core of the reader: a book probed once into an immutable index of its
// header, its table of contents and its information record, with the book
// file held open so that everything read later comes from the same file,
// whatever its path names meanwhile. Extraction, random access, the check
// of a book, the conversion, the thumbnailer and the command line all start
// from a BookIndex; the window's Trbfile is a façade over the same rules.
//
// A probe that fails says which check failed and keeps what it found there
// (ProbeFailure), so that a front end can word it without reading the book
// again.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "reader/InfoRecord.h"
#include "reader/RbFormat.h"

namespace quarvel {

class FileStream;

// Which check of the probe failed, in the order they are made.
enum class ProbeProblem {
  None,
  CannotOpen,     // the file cannot be opened for reading, or is no regular file
  NotABook,       // its first six bytes are not an RB header
  BadTocOffset,   // the header's TOC offset is 0 or negative
  BadEntryCount,  // the TOC's entry count is 0, negative or above the table's 1000
};

// What a failed probe found.
struct ProbeFailure {
  ProbeProblem problem = ProbeProblem::None;
  int systemError = 0;     // CannotOpen: the system's error number
  std::string header;      // NotABook: the bytes the file begins with (up to six)
  int32_t tocOffset = 0;   // BadTocOffset, BadEntryCount: the header's field
  int32_t entryCount = 0;  // BadEntryCount: the count at the TOC offset

  bool Failed() const { return problem != ProbeProblem::None; }
};

// What a failed probe found, in plain words, without a lead: the system's
// reason for CannotOpen, "the header is not recognised", "the table of
// contents offset -8 is not a place in the file", "the table of contents
// claims 0 entries (1 to 1000 can be read)". Empty for no failure.
std::string ProbeFailureDetail(const ProbeFailure& failure);
// The window's reader's ErrorStr for the same failure ("Could not open file
// !(isrb)", "File has not a proper format !(GetNfiles)", ...): the words of
// the extraction window's log, and of no other message.
std::string ReaderErrorText(const ProbeFailure& failure);
// True for a failure of a book whose header was recognised: damage, not a
// file of another kind.
inline bool IsDamage(const ProbeFailure& failure) {
  return failure.problem == ProbeProblem::BadTocOffset || failure.problem == ProbeProblem::BadEntryCount;
}

// A probe that failed, raised by OpenBook: the failure and the path.
class EProbeError : public EQuarvelError {
 public:
  EProbeError(std::string path, ProbeFailure failure);
  const std::string& Path() const { return path_; }
  const ProbeFailure& Failure() const { return failure_; }

 private:
  std::string path_;
  ProbeFailure failure_;
};

struct ProbeOptions {
  bool ebf = false;  // also take the header's second magic (B0 0C F0 0D 02 00)
};

class BookIndex {
 public:
  const std::string& Path() const { return path_; }
  // The book file, open for reading: read it with ReadAtShared, or through a
  // stream of your own (File().Another()) for sequential reads.
  const FileStream& File() const { return *file_; }
  std::shared_ptr<const FileStream> SharedFile() const { return file_; }
  // The file's size when it was opened.
  int64_t FileSize() const { return fileSize_; }

  // Header fields as stored.
  int32_t TocOffset() const { return tocOffset_; }
  int32_t SizeField() const { return sizeField_; }
  const rb::HeaderDate& Date() const { return date_; }

  // The table of contents: entry i (1-based) is Entries()[i - 1]. Slots that
  // lie beyond the end of the file read as zero bytes.
  const std::vector<rb::TocEntry>& Entries() const { return entries_; }
  int32_t EntryCount() const { return static_cast<int32_t>(entries_.size()); }
  // Entry `index` (1-based); raises EIndexError outside 1 .. EntryCount().
  const rb::TocEntry& Entry(int32_t index) const;

  // The information record, read and parsed once.
  const BookInfo& Info() const { return info_; }

 private:
  friend struct BookProbe;
  BookIndex() = default;

  std::string path_;
  std::shared_ptr<const FileStream> file_;
  int64_t fileSize_ = 0;
  int32_t tocOffset_ = 0;
  int32_t sizeField_ = 0;
  rb::HeaderDate date_;
  std::vector<rb::TocEntry> entries_;
  BookInfo info_;
};

struct ProbeResult {
  std::optional<BookIndex> book;  // set when the probe succeeded
  ProbeFailure failure;           // else what failed
};

// Probes the book at `path` by the same checks as the window's reader, in
// its order: the file opens (a regular file, never waiting at a pipe), its
// header is an RB header, the TOC offset is above 0, the entry count is 1 ..
// 1000; then reads the table and the information record (one cut short by
// the end of the file is kept as far as it goes, marked cutShort). Raises
// nothing but std::bad_alloc: every failure is in the result.
ProbeResult ProbeBook(const std::string& path, const ProbeOptions& options = {});
// The same for a book already open (a read stream; its path names it).
ProbeResult ProbeBook(std::shared_ptr<const FileStream> file, const ProbeOptions& options = {});

// The same, raising EProbeError for a probe that failed.
BookIndex OpenBook(const std::string& path, const ProbeOptions& options = {});

}  // namespace quarvel
