// SPDX-License-Identifier: MIT
// Trbfile: probing and extraction.
//
// The probing chain (IsRb, GetTocOffset, GetSize, GetNfiles, GetTocContent,
// GetInfo) completes what it depends on by itself, stops at the first error,
// and records errors instead of raising them: a caller of the window only
// needs to look at ErrorNo afterwards. Once ErrorNo is set, every operation
// but IsRb and GetInfo does nothing until Filename is written again.

#include "reader/rbfile.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/WorkerPool.h"
#include "reader/InfoRecord.h"
#include "reader/detail/EntryExtraction.h"

namespace quarvel {

// Fills in the members that describe one book, step by step, and hands entries and pages on to the
// extraction and image fix code. The state builds up in order: format flag, table offset and file
// size, entry count, table slots, then the information record. Zero in a number means not read
// yet, so a later probe first runs the earlier ones it lacks. A recorded error throws that state
// away, the path included. Handlers run in the middle of these steps and may write Filename, so
// members can change across any Progress call.
Trbfile::Trbfile(TComponent* owner) : TComponent(owner) {}

Trbfile::~Trbfile() = default;

// The flag, not a null workerPool_, selects the shared pool, because null is a caller's valid
// choice of decoding on its own thread.
const std::shared_ptr<quarvel::WorkerPool>& Trbfile::WorkerPool() const {
  return defaultPool_ ? WorkerPool::Shared() : workerPool_;
}

void Trbfile::SetWorkerPool(std::shared_ptr<quarvel::WorkerPool> pool) {
  workerPool_ = std::move(pool);
  defaultPool_ = false;
}

// Borrows the range check of the const overload; casting const away is sound because this object
// is not const here.
rb::TocEntry& Trbfile::Slot(int32_t index) { return const_cast<rb::TocEntry&>(std::as_const(*this).Slot(index)); }

const rb::TocEntry& Trbfile::Slot(int32_t index) const {
  if (index < 1 || index > rb::kMaxTocEntries)
    throw EIndexError("TOC slot " + std::to_string(index) + " is outside 1 .. " + std::to_string(rb::kMaxTocEntries));
  return toc_[static_cast<size_t>(index - 1)];
}

// Stricter than Slot: with 12 entries, index 13 raises here, while Slot still gives the leftover
// slot 13.
rb::TocEntry Trbfile::EntryFor(int32_t index) const {
  const int32_t last = std::min(nfiles_, rb::kMaxTocEntries);
  if (index < 1 || index > last)
    throw EIndexError("entry index " + std::to_string(index) + " is outside 1 .. " + std::to_string(last));
  return toc_[static_cast<size_t>(index - 1)];
}

void Trbfile::Progress(int32_t pos) {
  progressPos_ = pos;
  Notify(OnProgress, this);
}

// The reset comes first because it clears the error number too. It also empties Filename, and the
// OnProgress it fires still sees ErrorNo 0; only OnRBError sees the new error.
void Trbfile::RecordError(int32_t code, const char* operation) {
  const int systemError = probeSystemError_;
  SetDefaultsProp();
  probeSystemError_ = code == kCannotOpen ? systemError : 0;
  errorStr_ =
      std::string(code == kCannotOpen ? "Could not open file !(" : "File has not a proper format !(") + operation + ")";
  errorNo_ = code;
  Notify(OnRBError, this);
}

std::unique_ptr<FileStream> Trbfile::OpenBook() const {
  // The path comparison matters because an error empties filename_ but leaves heldBook_ in place;
  // the held book must not be read under another name.
  if (heldBook_ && !filename_.empty() && filename_ == heldBook_->Path()) return heldBook_->Another();
  if (filename_.empty()) throw EFOpenError(filename_, ENOENT);
  return std::make_unique<FileStream>(filename_, FileStream::Mode::OpenRead);
}

// Turns only EFOpenError into null; any other exception passes through to the caller.
std::unique_ptr<FileStream> Trbfile::TryOpenBook(int* openError) const {
  if (openError != nullptr) *openError = 0;
  if (filename_.empty()) return nullptr;
  try {
    return OpenBook();
  } catch (const EFOpenError& e) {
    if (openError != nullptr) *openError = e.ErrorCode();
    return nullptr;
  }
}

int32_t Trbfile::ReadHeaderNumber(FileStream& book, int64_t pos) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  book.ReadAt(pos, bytes, sizeof bytes);
  return ReadLE32(bytes);
}

void Trbfile::SetFilename(const std::string& value) { SetFilename(value, nullptr); }

// The reset must precede the two assignments, since it clears filename_. The one-argument form
// comes here with a null book, which releases a book held before.
void Trbfile::SetFilename(const std::string& value, std::shared_ptr<const FileStream> book) {
  SetDefaultsProp();
  heldBook_ = std::move(book);
  filename_ = value;
  if (maintainConsistancy_) {
    errorNo_ = kNoError;
    errorStr_.clear();
    GetInfo();
  }
  Notify(OnFileChange, this);
}

// Leaves the table slots, the held book, an entry open for FRead and the caller's settings
// untouched. The event comes last, so a handler sees the fields already cleared.
void Trbfile::SetDefaultsProp() {
  filename_.clear();
  title_.clear();
  author_.clear();
  editor_.clear();
  genre_.clear();
  body_.clear();
  rbName_.clear();
  generator_.clear();
  tocOffset_ = 0;
  size_ = 0;
  nfiles_ = 0;
  errorNo_ = kNoError;
  probeSystemError_ = 0;
  rbFormat_ = false;
  activMenu_ = false;
  dictionary_ = false;
  fixFiles_ = ImageFixFiles();
  Progress(0);
}

// Does not look at an earlier error, unlike the other probes. Run after one, it finds Filename
// empty and records CannotOpen with system error 0.
void Trbfile::IsRb() {
  auto book = OpenForProbe("isrb");
  if (!book) return;
  progressPos_ = 0;
  progressMax_ = static_cast<int32_t>(rb::kMagicSize);
  std::array<unsigned char, rb::kMagicSize> magic{};
  size_t got = 0;
  for (size_t i = 0; i < rb::kMagicSize; ++i) {
    // A short file is not an error here; it just never matches.
    got += book->Read(&magic[i], 1);
    Progress(static_cast<int32_t>(i + 1));
  }
  // The count is checked as well as the bytes, so a short file cannot match through the zeros that
  // fill the rest of the array. The second signature counts only while Ebf is set.
  const bool matches = got == rb::kMagicSize && (magic == rb::kMagic || (ebf_ && magic == rb::kMagicEbf));
  if (matches) {
    rbFormat_ = true;
    errorNo_ = kNoError;
    errorStr_.clear();
    Progress(0);
  } else {
    RecordError(kBadFormat, "isrb");
  }
}

bool Trbfile::EnsureFormat(const char* operation) {
  if (errorNo_ != kNoError) return false;
  if (!rbFormat_) {
    IsRb();
    if (errorNo_ != kNoError) return false;
  }
  // IsRb without an error has set the flag, but its closing OnProgress may run a handler that
  // writes Filename, which clears the flag again.
  if (!rbFormat_) {
    RecordError(kBadFormat, operation);
    return false;
  }
  return true;
}

// The value is a copy taken before the probe, so callers must read the member again afterwards.
// True means only that no error is recorded: a field that is zero in the file stays zero and is
// probed again next time.
bool Trbfile::Completed(int32_t value, void (Trbfile::*probe)()) {
  if (value == 0) (this->*probe)();
  return errorNo_ == kNoError;
}

std::unique_ptr<FileStream> Trbfile::OpenForProbe(const char* operation) {
  auto book = TryOpenBook(&probeSystemError_);
  if (!book) RecordError(kCannotOpen, operation);
  return book;
}

// When the book cannot be opened, the field ends up 0 like the other book fields, through the
// reset in RecordError.
void Trbfile::ReadHeaderField(int32_t& field, int64_t pos, const char* operation) {
  auto book = OpenForProbe(operation);
  if (!book) return;
  field = ReadHeaderNumber(*book, pos);
  errorStr_.clear();
  errorNo_ = kNoError;
}

void Trbfile::GetTocOffset() {
  if (EnsureFormat("getTocOffset")) ReadHeaderField(tocOffset_, rb::kTocOffsetField, "getTocOffset");
}

void Trbfile::GetSize() {
  if (EnsureFormat("getsize")) ReadHeaderField(size_, rb::kFileSizeField, "getsize");
}

void Trbfile::GetNfiles() {
  if (errorNo_ != kNoError) return;
  if (!Completed(tocOffset_, &Trbfile::GetTocOffset) || !Completed(size_, &Trbfile::GetSize)) return;
  // Completed lets a zero offset through, so it is refused here, as is a negative one; otherwise
  // the count would be read from the start of the file or before it.
  if (tocOffset_ <= 0) {
    RecordError(kBadFormat, "GetNfiles");
    return;
  }
  ReadHeaderField(nfiles_, tocOffset_, "GetNfiles");
}

void Trbfile::GetTocContent() {
  if (errorNo_ != kNoError) return;
  if (!Completed(tocOffset_, &Trbfile::GetTocOffset) || !Completed(nfiles_, &Trbfile::GetNfiles)) return;
  // A table larger than ours is refused like any other impossible count:
  // reading part of it would silently lose entries.
  if (tocOffset_ <= 0 || nfiles_ <= 0 || nfiles_ > rb::kMaxTocEntries) {
    RecordError(kBadFormat, "GetTocContent");
    return;
  }
  auto book = OpenForProbe("GetTocContent");
  if (!book) return;
  // Widened before adding, so an offset near the 32-bit limit cannot overflow. Entry 1 follows the
  // count directly, and entry 3 begins two entry sizes after it.
  const int64_t first = static_cast<int64_t>(tocOffset_) + rb::kTocCountSize;
  progressPos_ = 0;
  progressMax_ = nfiles_;
  for (int32_t i = 1; i <= nfiles_; ++i) {
    Progress(i);
    // Bytes beyond the end of the file read as zero.
    unsigned char bytes[rb::kTocEntrySize] = {};
    book->ReadAt(first + rb::kTocEntrySize * (i - 1), bytes, sizeof bytes);
    toc_[static_cast<size_t>(i - 1)] = rb::DecodeTocEntry(bytes);
    errorNo_ = kNoError;
    errorStr_.clear();
    Progress(0);
  }
}

void Trbfile::GetInfo() {
  if (nfiles_ == 0) GetTocContent();
  // Also the way out after a failed GetTocContent, whose error has reset the count to 0.
  if (nfiles_ <= 0 || nfiles_ > rb::kMaxTocEntries) return;
  // Uses TryOpenBook rather than OpenForProbe, so a failure here leaves the fields already probed
  // and ErrorNo as they are.
  auto book = TryOpenBook();
  if (!book) return;

  const int32_t info = FindInfoEntry(Toc());
  if (info == 0) return;
  const std::vector<std::string> lines =
      ReadInfoLines(*book, toc_[static_cast<size_t>(info - 1)], static_cast<size_t>(rb::kMaxInfoLines));
  book.reset();
  // The keys the record holds replace the fields; the others keep theirs.
  BookInfo record;
  record.author = author_;
  record.title = title_;
  record.generator = generator_;
  record.publisher = editor_;
  record.genre = genre_;
  record.body = body_;
  record.rbName = rbName_;
  ParseInfoLines(lines, record);
  author_ = record.author;
  title_ = record.title;
  generator_ = record.generator;
  editor_ = record.publisher;
  genre_ = record.genre;
  body_ = record.body;
  rbName_ = record.rbName;
  // These two were not copied into the record beforehand, so they take whatever it holds after
  // parsing instead of keeping their old values.
  activMenu_ = record.menuMark;
  dictionary_ = record.dictionary;
}

void Trbfile::FixRPImages(int32_t index, bool rename, bool addFont, const std::string& dir) {
  ImageFixOptions options;
  options.rename = rename;
  options.addFont = addFont;
  FixRPImages(index, dir, options);
}

void Trbfile::FixRPImages(int32_t index, const std::string& dir, const ImageFixOptions& options, ImageFixFiles* files) {
  // Slot(index) raises for an index outside the table before anything else.
  Slot(index);
  // The span reaches at least to the entry itself: index 5 gives 5 slots when Nfiles is 0 and 12
  // when it is 12. The check above also keeps the lower bound of clamp from exceeding the upper
  // one.
  FixPageImages(std::span(toc_.data(), static_cast<size_t>(std::clamp(nfiles_, index, rb::kMaxTocEntries))), index, dir,
                options, files ? *files : fixFiles_);
}

void ReaderSteps::Begin(int32_t max) {
  reader_.SetProgressPos(0);
  reader_.SetProgressMax(max);
}

void ReaderSteps::Step(int32_t pos) { reader_.ReportProgress(pos); }

// Moves the position without firing OnProgress, unlike Step.
void ReaderSteps::Skip(int32_t pos) { reader_.SetProgressPos(pos); }

bool ReaderSteps::Watched() const { return static_cast<bool>(reader_.OnProgress); }

void Trbfile::ExtractFileTo(int32_t index, const std::string& dir) {
  if (nfiles_ == 0) GetTocContent();
  if (nfiles_ <= 0) return;
  const auto book = TryOpenBook();
  if (!book) return;
  // The entry is copied and its index checked before extraction starts, so a handler that writes
  // Filename cannot change what is being written.
  const EntryExtraction::Item item{index, EntryFor(index)};
  ReaderSteps steps(*this);
  EntryExtraction(*book, {item}, dir, nullptr, WorkerPool(), fastInflate_, steps, filename_, false).Write(item);
}

std::string Trbfile::Excerpt() const {
  // With no zero byte, find returns the end of the array and the whole buffer is taken, so the
  // text needs no terminator.
  const auto end = std::find(excerpt_.begin(), excerpt_.end(), 0);
  return std::string(excerpt_.begin(), end);
}

}  // namespace quarvel
