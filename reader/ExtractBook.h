// SPDX-License-Identifier: MIT
#pragma once
// Extracting a whole book, the one way every front end does it: where the
// files go, which entries are left out, when the image fix runs, and the
// order of the steps. The window's log and quarvel-cli's printer only
// present what an observer hears; they decide nothing of their own.
//
// The steps:
//  1. The output directory: the one given, else OutputDirectory(path).
//  2. The book is probed (reader/BookIndex); in the window, by its reader,
//     whose own errors go to its OnRBError as always.
//  3. Not an RB book: nothing more (the result says so).
//  4. List only: every entry is reported as skipped, in order; nothing is
//     written and nothing fixed.
//  5. A book whose entries would write more than OutputLimit of its size is
//     refused (EOutputLimitError), unless the options allow it.
//  6. The output directory is made (with its parents) and held open; every
//     file is written relative to it, under a temporary name put in place
//     when complete, never through a link (base/AtomicFile). The directory
//     named after the book must itself be a directory, not a link to one;
//     one the caller names may be a link. A directory that cannot be made
//     raises (EInOutError, EUnsafePathError) before any entry is written.
//     Temporaries that killed runs left there are removed.
//  7. Every entry in order: an index file (when those are skipped) is
//     reported as skipped, so is an entry whose name cannot be a file name
//     there (reader/PathSafety); every other one is written. The book is
//     read through the one file the probe opened, and the pages of its
//     compressed entries are decoded ahead across entries
//     (reader/detail/EntryExtraction).
//  8. A book made by RocketPublisher: the image fix on every entry in order,
//     renaming on. It renames only files this run wrote, straight in the
//     output directory. A rename may replace a file already at the new name
//     that this run did not write -- a stale image of an earlier extraction
//     into the same directory -- but never one it wrote.
//
// Two runs into one directory at once leave whole files: of each name, the
// one the last run to finish it wrote.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reader/BookFileNames.h"
#include "reader/BookIndex.h"

namespace quarvel {

class FileStream;
class WorkerPool;
class Trbfile;

// True for an index file, which extraction skips unless asked not to: an
// entry name whose last five bytes are ".hidx" or ".hkey".
bool IsIndexFile(const std::string& entryName);

struct ExtractOptions {
  bool SkipIndexFiles = true;
  bool ListOnly = false;                 // report the entries; write and fix nothing
  bool ImageFix = true;                  // the image fix, for the books that need it
  std::optional<std::string> OutputDir;  // instead of OutputDirectory(path)
  // Whether OutputDir may itself be a symbolic link: true when the user named
  // it, false when the caller made it from the book's name. Links inside it
  // are never followed either way.
  bool OutputDirMayBeLink = true;
  bool OutputLimit = true;  // refuse a book that would write more than OutputLimit
  // Decode the pages of compressed entries ahead, on `Pool` and the calling
  // thread (with libdeflate where its result is certain to be zlib's); else
  // page by page through a zlib stream. Either way the same bytes, steps and
  // errors.
  bool DecodeAhead = true;
  // The threads that decode ahead; null: the calling thread alone.
  std::shared_ptr<WorkerPool> Pool;
};

// Entries may share their data, so a small book can claim to hold any
// amount: what a book's entries would write may be at most this many times
// the book's size, and at least kMinOutputLimit is always allowed.
inline constexpr int64_t kOutputPerBookByte = 1000;
inline constexpr int64_t kMinOutputLimit = int64_t{1} << 30;

// The most a book of `bookSize` bytes may write.
int64_t OutputLimit(int64_t bookSize);

// What a thread costs -- starting it, its first memory, ending it, the
// hand-offs it adds -- in bytes of books worked through, about.
inline constexpr int64_t kThreadCost = 1 << 20;

// The threads worth working with on books of `bytes` bytes in all. With n
// threads a run takes about bytes / n + n x kThreadCost, least at n =
// sqrt(bytes / kThreadCost): that many, at least 1 and at most
// WorkerPool::Cores(). (A 71 MiB book gets 8, a 4 MiB one 2.)
int ThreadsForWork(int64_t bytes);

// What extracting `book` with `options` would write: the length of each
// entry written (a negative one as 0), and for each compressed one min(L,
// 4096 x N) by its header (0 for a header that cannot be read: writing that
// entry fails). Raises nothing of its own.
int64_t DeclaredOutput(const BookIndex& book, const ExtractOptions& options);

// Where the progress of an entry being written goes, step by step, on the
// writing thread: the window's reader turns it into ProgressPos, ProgressMax
// and OnProgress.
class EntryProgress {
 public:
  virtual ~EntryProgress() = default;
  // An entry begins: `max` steps (a stored entry's bytes, a compressed
  // entry's pages), none done yet.
  virtual void Begin(int32_t max) = 0;
  // `pos` steps are done: after each page, after each block of a stored
  // entry, and 0 once the entry is written.
  virtual void Step(int32_t pos) = 0;
  // `pos` steps are done, with no one to tell: pages written as one block.
  virtual void Skip(int32_t pos) = 0;
  // Whether each step is looked at; when not, pages go out in large blocks.
  virtual bool Watched() const = 0;
};

enum class SkipReason {
  IndexFile,   // an index entry, left out as asked
  ListOnly,    // nothing is written in a listing
  UnsafeName,  // the entry's name cannot be a file name in the output directory
};

// An entry that could not be written.
struct UnwrittenEntry {
  int32_t index = 0;
  std::string name;  // as stored
};

// A file the run wrote.
struct ExtractedFile {
  int32_t index = 0;      // its TOC entry
  std::string entryName;  // the entry's name when it was written
  std::string name;       // the file's name in the output directory at the end of the run
  int64_t bytes = 0;      // as extracted
};

struct ExtractProgress {
  int32_t entriesDone = 0;   // entries written or skipped so far
  int32_t entries = 0;       // in all
  int64_t bytesWritten = 0;  // in the files written so far
};

struct ExtractResult {
  bool isBook = false;  // the header was recognised
  std::string outputDir;
  int32_t entries = 0;               // handled: the entries of the table of contents
  std::vector<ExtractedFile> files;  // in the order written, with their names at the end
  int32_t skipped = 0;
  // Entries not written because their names cannot be file names there; the
  // others are written all the same.
  std::vector<UnwrittenEntry> unwritten;
  int64_t bytes = 0;  // in the files as extracted
  bool imagesFixed = false;
  // The entries' names once the image fix has run (it renames those of the
  // images it renames); empty when it did not run.
  std::vector<std::string> fixedNames;
};

// What a front end hears of a run, in order, on the calling thread. Every
// method has an empty default. A method that raises ends the run with that
// error.
class ExtractObserver {
 public:
  virtual ~ExtractObserver() = default;
  // The book has been probed: `book` is its index, or null when it is no RB
  // book. Always the first call.
  virtual void BookProbed(const BookIndex* /*book*/, const std::string& /*outputDir*/) {}
  // Entry `index` is about to be written.
  virtual void EntryStarted(const BookIndex& /*book*/, int32_t /*index*/) {}
  // It has been written: `bytes` bytes, under the entry's name.
  virtual void EntryWritten(const BookIndex& /*book*/, int32_t /*index*/, int64_t /*bytes*/) {}
  // Entry `index` is not written, and why.
  virtual void EntrySkipped(const BookIndex& /*book*/, int32_t /*index*/, SkipReason /*why*/) {}
  // After each entry written or skipped.
  virtual void Progress(const ExtractProgress& /*progress*/) {}
  // Where the steps within each entry go; null: nowhere.
  virtual EntryProgress* EntrySteps() { return nullptr; }
  // The image fix is about to work on entry `index`.
  virtual void ImageFixStarted(const BookIndex& /*book*/, int32_t /*index*/) {}
  // The image fix gave file `from` in the output directory the name `to`.
  virtual void FileRenamed(const std::string& /*from*/, const std::string& /*to*/) {}
  // The run is complete (not called when it ends in an error).
  virtual void Done(const ExtractResult& /*result*/) {}
};

// Extracts `book` by the steps above from step 4 on, telling `observer`
// (BookProbed first). Returns what was done. Raises EOutputLimitError
// (before anything is made) for a book that would write more than
// OutputLimit allows; for a book with entries, EUnsafePathError when no
// output directory can be named after it or the one named after it is a
// link or no directory, EInOutError "cannot create the output directory"
// with the system's cause when it cannot be made; what writing
// (EntryExtraction's errors, with their context) and fixing images raise,
// and whatever an observer raises. The files written until then stay; none
// is left half-written.
ExtractResult ExtractBook(const BookIndex& book, const ExtractOptions& options, ExtractObserver& observer);

// The same for the book at `bookPath`, probed by `reader` (the window's
// reader: its fields, events and errors are those of the probe, and every
// step within an entry reaches its ProgressPos, ProgressMax and OnProgress);
// a book that is not an RB book is no error (isBook false, BookProbed with
// null). Raises what the reader raises while probing (an information record
// cut short), then what the other ExtractBook raises.
ExtractResult ExtractBook(Trbfile& reader, const std::string& bookPath, const ExtractOptions& options,
                          ExtractObserver& observer);

}  // namespace quarvel
