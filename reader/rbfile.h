// SPDX-License-Identifier: MIT
#pragma once
// Trbfile: the reader component for one RB container at a time. It probes
// the header, the table of contents and the information record, extracts
// entries, offers random access to a compressed entry and a paragraph
// excerpt, and fixes the image references of pages made by RocketPublisher.
//
// Probing operations never raise: they record ErrorNo/ErrorStr and fire
// OnRBError. Writing files, inflating and the image fix raise our exception
// types (base/Exceptions.h).

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>

#include "base/Directory.h"
#include "html/Component.h"
#include "reader/ExtractBook.h"
#include "reader/ImageFix.h"
#include "reader/RbFormat.h"

namespace quarvel {

// What the last probe found, as ErrorNo holds it.
enum class ProbeError : int32_t { None = 0, BadFormat = 1, CannotOpen = 2 };

class Directory;
class FileStream;
class WorkerPool;

class Trbfile;

// The reader's ProgressPos, ProgressMax and OnProgress as the steps of an
// entry being written: OnProgress after each step, when it is assigned.
class ReaderSteps : public EntryProgress {
 public:
  explicit ReaderSteps(Trbfile& reader) : reader_(reader) {}
  void Begin(int32_t max) override;
  void Step(int32_t pos) override;
  void Skip(int32_t pos) override;
  bool Watched() const override;

 private:
  Trbfile& reader_;
};

class Trbfile : public TComponent {
 public:
  explicit Trbfile(TComponent* owner = nullptr);
  ~Trbfile() override;

  // --- Properties ---------------------------------------------------------
  // What the book says of itself (title to generator, the header fields) is
  // set by a probe only.
  const std::string& Filename() const { return filename_; }
  // Resets the component (SetDefaultsProp), stores the path and, with
  // MaintainConsistancy, probes the book at once (GetInfo). OnFileChange last.
  // Raises only what GetInfo raises (the information record cut short).
  void SetFilename(const std::string& value);
  // The same for a book the caller has opened: while Filename is `value`,
  // every operation reads `book` (through streams of its own, see
  // FileStream::Another) instead of opening the path again, so all it
  // reads comes from that one file, whatever the path names meanwhile.
  // `book` must be a read stream of `value`; SetFilename(path) lets it go.
  void SetFilename(const std::string& value, std::shared_ptr<const FileStream> book);

  const std::string& Title() const { return title_; }
  const std::string& Author() const { return author_; }
  const std::string& Editor() const { return editor_; }
  const std::string& Genre() const { return genre_; }
  const std::string& Body() const { return body_; }
  const std::string& RbName() const { return rbName_; }
  int32_t Size() const { return size_; }
  int32_t TocOffset() const { return tocOffset_; }
  int32_t Nfiles() const { return nfiles_; }
  void SetNfiles(int32_t v) { nfiles_ = v; }
  const std::string& Generator() const { return generator_; }
  int32_t ProgressPos() const { return progressPos_; }
  void SetProgressPos(int32_t v) { progressPos_ = v; }
  int32_t ProgressMax() const { return progressMax_; }
  void SetProgressMax(int32_t v) { progressMax_ = v; }
  int32_t ErrorNo() const { return errorNo_; }
  const std::string& ErrorStr() const { return errorStr_; }
  // ErrorNo as a ProbeError; BadFormat for a value a caller set that is none.
  ProbeError Probe() const {
    return errorNo_ == 0 ? ProbeError::None : errorNo_ == 2 ? ProbeError::CannotOpen : ProbeError::BadFormat;
  }
  // The system's error number behind the last CannotOpen (0 when the probe
  // did not fail to open the book, or the cause is unknown).
  int ProbeSystemError() const { return probeSystemError_; }
  void SetErrorStr(const std::string& v) { errorStr_ = v; }
  bool RBFormat() const { return rbFormat_; }
  bool ActivMenu() const { return activMenu_; }
  bool Dictionary() const { return dictionary_; }
  bool MaintainConsistancy() const { return maintainConsistancy_; }
  void SetMaintainConsistancy(bool v) { maintainConsistancy_ = v; }
  bool Ebf() const { return ebf_; }
  void SetEbf(bool v) { ebf_ = v; }
  int32_t IsOpen() const { return isOpen_; }
  void SetIsOpen(int32_t v) { isOpen_ = v; }
  int32_t LenOpen() const { return lenOpen_; }
  void SetLenOpen(int32_t v) { lenOpen_ = v; }
  bool OpenFlag() const { return openFlag_; }
  void SetOpenFlag(bool v) { openFlag_ = v; }
  // Kept for callers of FRead that read an entry front to back. Reads are
  // positioned either way (a page is sought only when the stream does not
  // already stand at it), so a caller that sets it wrongly still gets the
  // right bytes.
  bool SequentialRead() const { return sequentialRead_; }
  void SetSequentialRead(bool v) { sequentialRead_ = v; }

  // The threads that decode the pages of compressed entries ahead of the
  // thread that writes them (ExtractFileTo, and the extraction of a whole
  // book, reader/ExtractBook), which writes them in order and fires every
  // event on the calling thread. By default the process's pool
  // (WorkerPool::Shared(), one thread fewer than the cores, as the caller
  // decodes too); a pool may be shared by many readers. Null: the calling
  // thread decodes alone.
  const std::shared_ptr<quarvel::WorkerPool>& WorkerPool() const;
  void SetWorkerPool(std::shared_ptr<quarvel::WorkerPool> pool);
  // True (the default): extraction reads the pages of compressed entries
  // ahead, in runs, and decodes them in memory -- with libdeflate where its
  // result is certain to be zlib's -- on the worker pool, across the entries
  // of one extraction. False: page by page through a zlib stream on the
  // calling thread. Either way the same bytes, events and errors.
  bool FastInflate() const { return fastInflate_; }
  void SetFastInflate(bool v) { fastInflate_ = v; }

  // Sets ProgressPos and fires OnProgress: for a step of an operation the
  // reader's book is worked on with (the extraction of a whole book).
  void ReportProgress(int32_t pos) { Progress(pos); }

  // --- Events ---------------------------------------------------------------
  TNotifyEvent OnProgress;    // after ProgressPos was set, where an operation says
  TNotifyEvent OnRBError;     // after an error was recorded
  TNotifyEvent OnFileChange;  // after Filename was written

  // --- Table of contents ------------------------------------------------------
  // Slots 1 .. kMaxTocEntries; slots above Nfiles may hold an earlier book's
  // values. Raise EIndexError for a slot outside the table.
  const std::string& EntryName(int32_t index) const { return Slot(index).name; }
  int32_t EntryLength(int32_t index) const { return Slot(index).length; }
  int32_t EntryOffset(int32_t index) const { return Slot(index).offset; }
  int32_t EntryType(int32_t index) const { return Slot(index).type; }
  void SetEntryName(int32_t index, const std::string& name) { Slot(index).name = name; }
  // Slots 1 .. Nfiles (no more than the table holds).
  std::span<const rb::TocEntry> Toc() const {
    return {toc_.data(), static_cast<size_t>(std::clamp(nfiles_, 0, rb::kMaxTocEntries))};
  }

  // --- Probing ------------------------------------------------------------------
  void IsRb();
  void GetTocOffset();
  void GetSize();
  void GetNfiles();
  void GetTocContent();
  // Reads the information record. Records no error; raises EReadError when the
  // record lies beyond the end of the book.
  void GetInfo();

  // --- Extraction -----------------------------------------------------------------
  // Writes TOC entry `index` (1-based) as dir/<entry name>, by the one
  // extraction path (reader/detail/EntryExtraction): OnProgress after each
  // page, after each block of a stored entry, and with 0 at the end. Does
  // nothing when the book has no entries or cannot be opened. Raises
  // EIndexError for an index outside 1 .. Nfiles, EUnsafePathError for a name
  // that cannot be a file name in dir, and for every input/output, format or
  // zlib fault the matching error, with the book and the entry as its
  // context. Writes at most min(L, 4096 × N) bytes for a compressed entry; a
  // failure leaves no file of that name (the entry is written under a
  // temporary name and put in place whole).
  void ExtractFileTo(int32_t index, const std::string& dir);

  // --- Page excerpt ---------------------------------------------------------------
  // Leaves in the excerpt buffer the text of compressed entry `index` from
  // uncompressed byte `pos` up to and including the first "</P>" (any case)
  // in the same page, followed by <hr size="1"> when that fits the 4096-byte
  // buffer; without such an end, the rest of the page. Reads only that page.
  // Sets ProgressPos 0 and ProgressMax N, fires no event. Returns at once,
  // changing nothing, when the book has no entries or cannot be opened, and
  // for a stored entry. Raises EIndexError for an index outside 1 .. Nfiles
  // or a pos outside 0 .. L - 1, EFormatError for more than 100000 pages or a
  // header that cannot be used, EReadError/EZlibError for a page that cannot
  // be read; once the page is being read, an error leaves the buffer zeroed.
  void ExtractOffset(int32_t index, int32_t pos);
  // The excerpt buffer's bytes up to its first zero byte, or all of them.
  std::string Excerpt() const;

  // --- Random access ----------------------------------------------------------------
  // Opens entry `index` for FRead, closing any entry open before. A
  // compressed entry becomes open (OpenFlag, IsOpen, LenOpen = L) with its
  // page table read once; a stored one only holds the book (FRead gives ""),
  // and a book without entries opens nothing. Raises EIndexError for an index
  // outside 1 .. Nfiles, EFOpenError when the book cannot be opened, and
  // EReadError/EFormatError for a header cut short, negative, of more than
  // 8193 pages or with an L the pages cannot hold; the entry is then closed.
  void FOpen(int32_t index);
  // Up to len bytes of the open entry from uncompressed byte pos on, reading
  // and inflating only the pages the range covers. Each page's share ends
  // before its first zero byte. Never raises: "" for no open entry, a
  // negative pos or len, or pos >= LenOpen; a page that cannot be read
  // closes the entry and the shares of the pages before it are returned.
  std::string FRead(int32_t pos, int32_t len);
  // Ends the access: IsOpen 0, LenOpen 0, OpenFlag false, the book released.
  void FClose();

  // Clears the book fields and fires OnProgress (see the header comment of rbfile.cpp).
  void SetDefaultsProp();

  // --- Image fix ----------------------------------------------------------------------
  // For TOC entry `index` whose name ends in HTM or HTML (any case; any other
  // entry: nothing happens): loads the page from dir (absolute, or relative
  // to the current directory, which is left alone), and in every IMG tag
  // gives each quoted SRC value the extension png. With rename, only a value
  // that names a file the run wrote (ImageFixOptions::files) straight in
  // dir, and whose name has a stem, is rewritten: that file is given the
  // new name (never over a file of the run; a failed rename is ignored) and
  // the TOC slots of the old name take the new one; other values are left as
  // they are. Without rename every such value is rewritten and no file is
  // renamed. With addFont the HEAD and BODY tags become fixed texts that open
  // a font element. The page is saved with CR LF line ends, through a
  // temporary file put in its place, only when something in it was changed.
  // No link in dir is ever followed: the page is read only when it is a
  // regular file. Raises EInOutError (with errno) "cannot change to
  // directory" when dir cannot be entered, EUnsafePathError for a page name
  // that would leave dir (both before anything changed), EFOpenError,
  // EFCreateError or EWriteError from loading and saving the page,
  // EIndexError for an index outside the table.
  void FixRPImages(int32_t index, bool rename, bool addFont, const std::string& dir);
  // The same, with `options` saying what to do besides and `files` which
  // files are the run's (null: the files named as the book's entries, and
  // the images this reader's fix renamed since the book was probed).
  void FixRPImages(int32_t index, const std::string& dir, const ImageFixOptions& options,
                   ImageFixFiles* files = nullptr);

 private:
  static constexpr int32_t kNoError = static_cast<int32_t>(ProbeError::None);
  static constexpr int32_t kBadFormat = static_cast<int32_t>(ProbeError::BadFormat);
  static constexpr int32_t kCannotOpen = static_cast<int32_t>(ProbeError::CannotOpen);

  rb::TocEntry& Slot(int32_t index);
  const rb::TocEntry& Slot(int32_t index) const;
  void RecordError(int32_t code, const char* operation);
  // A copy of TOC entry `index` for an operation that takes one; a copy, since
  // an event handler may write Filename while the operation runs. Raises
  // EIndexError for an index outside 1 .. Nfiles.
  rb::TocEntry EntryFor(int32_t index) const;
  void Progress(int32_t pos);
  // The book opened read-only (a stream of the book given to SetFilename,
  // while Filename names it), or null when Filename is empty or the file
  // cannot be opened; then *openError (when given) gets the system's error
  // number, 0 for an empty Filename.
  std::unique_ptr<FileStream> TryOpenBook(int* openError = nullptr) const;
  // The same, raising EFOpenError where TryOpenBook gives null.
  std::unique_ptr<FileStream> OpenBook() const;
  // Reads the 32-bit number at `pos`; bytes beyond the end of the file count
  // as zero (a short header raises nothing).
  static int32_t ReadHeaderNumber(FileStream& book, int64_t pos);
  // The steps every probe shares. EnsureFormat: false when an error is
  // recorded already, or IsRb (run when the format is not known yet) fails,
  // or the book is not an RB book (BadFormat for `operation`). Completed:
  // runs `probe` when `value` is still 0; false when an error is recorded.
  // OpenForProbe: the book, or null with CannotOpen recorded for
  // `operation`. ReadHeaderField: `field` = the number at `pos`, clearing
  // the error, or CannotOpen recorded.
  bool EnsureFormat(const char* operation);
  bool Completed(int32_t value, void (Trbfile::*probe)());
  std::unique_ptr<FileStream> OpenForProbe(const char* operation);
  void ReadHeaderField(int32_t& field, int64_t pos, const char* operation);

  std::string filename_, title_, author_, editor_, genre_, body_, rbName_, generator_;
  std::shared_ptr<const FileStream> heldBook_;  // the book opened by the caller, see SetFilename
  int32_t size_ = 0, tocOffset_ = 0, nfiles_ = 0;
  int32_t progressPos_ = 0, progressMax_ = 0;
  int32_t errorNo_ = 0;
  int probeSystemError_ = 0;
  std::string errorStr_;
  bool rbFormat_ = false, activMenu_ = false, dictionary_ = false;
  bool maintainConsistancy_ = false, ebf_ = false;
  int32_t isOpen_ = 0, lenOpen_ = 0;
  bool openFlag_ = false, sequentialRead_ = false;
  bool fastInflate_ = true;
  bool defaultPool_ = true;  // WorkerPool() is the process's pool
  std::shared_ptr<quarvel::WorkerPool> workerPool_;

  std::array<rb::TocEntry, rb::kMaxTocEntries> toc_;

  // Random access (FOpen/FRead/FClose).
  std::unique_ptr<FileStream> openStream_;
  std::array<int64_t, rb::kMaxOpenPages + 1> pageStart_{};  // 64-bit: hostile sizes must not overflow
  int32_t openPages_ = 0;
  // Where page 1 of the open entry begins in the open stream, fixed by FOpen:
  // FRead keeps reading the entry it opened even when Filename (and with it
  // the table of contents) changes meanwhile.
  int64_t openFirstPage_ = 0;

  // Page excerpt.
  std::array<unsigned char, rb::kPageSize> excerpt_{};

  // The image fix's files when its caller keeps no list of them.
  ImageFixFiles fixFiles_;
};

}  // namespace quarvel
