// SPDX-License-Identifier: MIT
#include "reader/BookIndex.h"

#include <array>

#include "base/ByteString.h"
#include "base/FileStream.h"

namespace quarvel {

namespace {

// Gives a verb phrase without a subject, because EProbeError puts the quoted path in front of it.
// None leaves the switch and gets the neutral wording after it.
const char* ProblemName(ProbeProblem problem) {
  switch (problem) {
    case ProbeProblem::CannotOpen:
      return "cannot be opened";
    case ProbeProblem::NotABook:
      return "is not an RB book";
    case ProbeProblem::BadTocOffset:
      return "has no usable table of contents offset";
    case ProbeProblem::BadEntryCount:
      return "has no usable entry count";
    case ProbeProblem::None:
      break;
  }
  return "was probed";
}

// The 32-bit number at `pos`; bytes beyond the end of the file count as zero,
// as the window's reader reads them.
int32_t ReadNumber(const FileStream& book, int64_t pos) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  // A negative position is never read and yields 0, as does one at or past the end of the file.
  if (pos >= 0) book.ReadAtShared(pos, bytes, sizeof bytes);
  return ReadLE32(bytes);
}

}  // namespace

// The base class is initialised before the members, so the message is built while `path` and
// `failure` are still whole; only then are they moved. Every problem, CannotOpen included, carries
// the cause NotABook, so a handler that must tell them apart looks at Failure().problem.
EProbeError::EProbeError(std::string path, ProbeFailure failure)
    : EQuarvelError("\"" + path + "\" " + ProblemName(failure.problem), ErrorCause::NotABook, ErrorSubject::Book),
      path_(std::move(path)),
      failure_(std::move(failure)) {}

std::string ReaderErrorText(const ProbeFailure& failure) {
  switch (failure.problem) {
    case ProbeProblem::None:
      return "";
    case ProbeProblem::CannotOpen:
      return "Could not open file !(isrb)";
    case ProbeProblem::NotABook:
      return "File has not a proper format !(isrb)";
    case ProbeProblem::BadTocOffset:
      return "File has not a proper format !(GetNfiles)";
    case ProbeProblem::BadEntryCount:
      return "File has not a proper format !(GetTocContent)";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

std::string ProbeFailureDetail(const ProbeFailure& failure) {
  switch (failure.problem) {
    case ProbeProblem::CannotOpen:
      // A system error number of 0 means none was recorded, so a general phrase takes its place.
      return failure.systemError != 0 ? SystemErrorText(failure.systemError) : "the file cannot be read";
    case ProbeProblem::NotABook:
      return "the header is not recognised";
    case ProbeProblem::BadTocOffset:
      return "the table of contents offset " + std::to_string(failure.tocOffset) + " is not a place in the file";
    case ProbeProblem::BadEntryCount:
      return "the table of contents claims " + std::to_string(failure.entryCount) + " entries (1 to " +
             std::to_string(rb::kMaxTocEntries) + " can be read)";
    case ProbeProblem::None:
      break;
  }
  return {};
}

// With 3 entries, Entry(3) gives entries_[2], while Entry(0) and Entry(4) raise.
const rb::TocEntry& BookIndex::Entry(int32_t index) const {
  if (index < 1 || index > EntryCount())
    throw EIndexError("entry index " + std::to_string(index) + " is outside 1 .. " + std::to_string(EntryCount()));
  return entries_[static_cast<size_t>(index - 1)];
}

// Builds a BookIndex step by step; a friend of it, so that an index is only
// ever made whole.
struct BookProbe {
  static ProbeResult Run(const std::string& path, const ProbeOptions& options) {
    std::shared_ptr<const FileStream> file;
    try {
      file = std::make_shared<const FileStream>(path, FileStream::Mode::OpenRead);
    } catch (const EFOpenError& e) {
      ProbeResult result;
      result.failure.problem = ProbeProblem::CannotOpen;
      result.failure.systemError = e.ErrorCode();
      return result;
    }
    return Run(std::move(file), options);
  }

  // Every early return leaves `result.book` unset. The failure's numbers are stored before they
  // are checked, so a successful result still carries them, with `problem` at None.
  static ProbeResult Run(std::shared_ptr<const FileStream> file, const ProbeOptions& options) {
    ProbeResult result;
    ProbeFailure& failure = result.failure;
    const std::string path = file->Path();
    std::array<char, rb::kHeaderFieldsSize> header{};
    const size_t got = file->ReadAtShared(0, header.data(), header.size());
    // Clipped to the bytes really read, so a file shorter than the magic is judged, and reported,
    // by its own bytes and not by the zero padding.
    const std::string_view magic(header.data(), std::min(got, rb::kMagicSize));
    if (!rb::IsMagic(magic, options.ebf)) {
      failure.problem = ProbeProblem::NotABook;
      failure.header = std::string(magic);
      return result;
    }
    BookIndex book;
    const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
    // Read as signed: the stored bytes F8 FF FF FF give -8, which the check below turns away
    // together with 0. A file that ends right after its magic leaves zeros here and fails the same
    // way.
    book.tocOffset_ = ReadLE32(bytes + rb::kTocOffsetField);
    book.sizeField_ = ReadLE32(bytes + rb::kFileSizeField);
    book.date_ = rb::DecodeDate(bytes + rb::kDateYearField);
    failure.tocOffset = book.tocOffset_;
    if (book.tocOffset_ <= 0) {
      failure.problem = ProbeProblem::BadTocOffset;
      return result;
    }
    // An offset past the end of the file reads as a count of 0, so it is reported as BadEntryCount
    // and not as BadTocOffset.
    const int32_t count = ReadNumber(*file, book.tocOffset_);
    failure.entryCount = count;
    // This limit also bounds the allocation below, whose size comes from the file.
    if (count <= 0 || count > rb::kMaxTocEntries) {
      failure.problem = ProbeProblem::BadEntryCount;
      return result;
    }
    // One read for the whole table; slots beyond the end of the file stay
    // zero bytes.
    const int64_t first = static_cast<int64_t>(book.tocOffset_) + rb::kTocCountSize;
    std::vector<unsigned char> table(static_cast<size_t>(count) * rb::kTocEntrySize, 0);
    file->ReadAtShared(first, table.data(), table.size());
    book.entries_.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
      book.entries_.push_back(rb::DecodeTocEntry(table.data() + static_cast<size_t>(i) * rb::kTocEntrySize));

    BookInfo& info = book.info_;
    info.entry = FindInfoEntry(book.entries_);
    // Entry numbers are 1-based, so 0 stands for a book without an information record.
    if (info.entry > 0) {
      const std::unique_ptr<FileStream> stream = file->Another();
      try {
        info.lines = ReadInfoLines(*stream, book.Entry(info.entry), static_cast<size_t>(rb::kMaxInfoLines));
      } catch (const EReadError&) {
        // What lies before the end of the file still counts.
        info.cutShort = true;
        info.lines = ReadAvailableInfoLines(*stream, book.Entry(info.entry));
      }
      // Runs for a cut-short record too, so the lines that were saved still fill the fields.
      ParseInfoLines(info.lines, info);
    }
    book.path_ = path;
    // The size must be taken before `file` is moved from in the next statement.
    book.fileSize_ = file->Size();
    book.file_ = std::move(file);
    result.book = std::move(book);
    return result;
  }

  // The lines of a record cut short by the end of the file: those a line
  // feed ends before it.
  static std::vector<std::string> ReadAvailableInfoLines(const FileStream& book, const rb::TocEntry& entry) {
    std::vector<std::string> lines;
    // Also keeps the subtraction below above zero.
    if (entry.offset < 0 || entry.offset >= book.Size()) return lines;
    rb::TocEntry available = entry;
    // In a file of 1000 bytes, an entry at offset 900 with length 300 is trimmed to min(300, 100)
    // = 100 bytes.
    available.length = static_cast<int32_t>(std::min<int64_t>(entry.length, book.Size() - entry.offset));
    const std::unique_ptr<FileStream> stream = book.Another();
    // If the trimmed read fails as well, the assignment never happens and the list stays empty, so
    // the probe still succeeds.
    try {
      lines = ReadInfoLines(*stream, available, static_cast<size_t>(rb::kMaxInfoLines));
    } catch (const EReadError&) {
    }
    return lines;
  }
};

ProbeResult ProbeBook(const std::string& path, const ProbeOptions& options) { return BookProbe::Run(path, options); }

ProbeResult ProbeBook(std::shared_ptr<const FileStream> file, const ProbeOptions& options) {
  return BookProbe::Run(std::move(file), options);
}

BookIndex OpenBook(const std::string& path, const ProbeOptions& options) {
  ProbeResult result = ProbeBook(path, options);
  if (!result.book) throw EProbeError(path, result.failure);
  // Moves the index out of the optional, so the entries and lines are not copied.
  return std::move(*result.book);
}

}  // namespace quarvel
