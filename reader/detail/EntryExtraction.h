// SPDX-License-Identifier: MIT
#pragma once
// One extraction of a list of entries of a book: the whole book less the
// entries a caller skips, or a single entry (the window's ExtractFileTo is
// one of these). The book is read through one stream, and its entries may be
// done ahead on a worker pool across entry boundaries
// (reader/detail/BookPipeline): while one entry is put in place, the next
// ones are being decoded, copied and written into their temporary files.
// Everything the caller sees -- the files, every progress step, the errors
// -- is what writing the entries one by one, page by page, gives.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader/ExtractBook.h"
#include "reader/RbFormat.h"
#include "reader/detail/BookPipeline.h"
#include "reader/detail/PageInflate.h"

namespace quarvel {

class AtomicFile;
class Directory;
class FileStream;
class WorkerPool;
struct FileId;

class EntryExtraction {
 public:
  // One entry to write: its TOC index and the entry as it is to be read.
  struct Item {
    int32_t index = 0;
    rb::TocEntry entry;
  };

  // Prepares writing `items` of the book `book` (read through a stream of
  // its own) into `dir`, in this order; `folder`, when given, is `dir` held
  // open (it must outlast this object), else `dir` is opened when the first
  // file is written. With `pool` (may be null or have no threads) and
  // `decodeAhead`, the entries are done ahead (from the first file on when
  // `folder` is not given). `bookName` names the book in errors. With
  // `identify`, LastFile() tells each file's identity. Raises nothing.
  EntryExtraction(const FileStream& book, std::vector<Item> items, std::string dir, const Directory* folder,
                  const std::shared_ptr<WorkerPool>& pool, bool decodeAhead, EntryProgress& progress,
                  std::string bookName, bool identify = true);
  // Stops the work ahead promptly; waits only for pages being decoded.
  ~EntryExtraction();
  EntryExtraction(const EntryExtraction&) = delete;
  EntryExtraction& operator=(const EntryExtraction&) = delete;

  // Writes `item` as dir/<entry name> and returns the bytes written: a
  // stored entry's `length` bytes copied, a compressed entry inflated page
  // by page, each page from its own first byte, at most min(L, 4096 x N)
  // bytes. Items taken in the order given find their pages decoded ahead;
  // any other is written all the same, by the calling thread alone.
  //
  // Each file is written under a temporary name in the directory and given
  // its name only when complete (base/AtomicFile): whatever stands at the
  // name -- a file, a link, a pipe -- is replaced, never followed or opened,
  // and a failure leaves no file of that name behind (nor the temporary).
  // The files of the items after it that are being done ahead stay unnamed
  // (or under their temporary names) until their turn or until this object
  // goes: none is put in place before the items before it.
  // Raises EUnsafePathError for a name that cannot be a file name there
  // (reader/PathSafety) before anything is written, EFCreateError when the
  // directory cannot be opened or take the file, and for every input/output,
  // format or zlib fault the matching error; each with its context set
  // ("Cannot extract", the book, the entry).
  int64_t Write(const Item& item);
  // The identity of the file the last Write put in place (empty without
  // `identify`).
  const FileId& LastFile() const;

 private:
  // Where `item` stands in the list from the next one on, or nothing.
  std::optional<size_t> Find(const Item& item);
  // The output directory, opened on first use; raises EFCreateError naming
  // `outPath` when it cannot be.
  const Directory& Folder(const std::string& outPath);
  // The work ahead for plan item `item`, begun once the output directory is
  // open; null when there is none.
  BookPipeline* Ahead(std::optional<size_t> item, const Directory& folder);
  int64_t WriteStored(const rb::TocEntry& entry, const std::string& outPath, std::optional<size_t> item);
  int64_t WriteCompressed(const rb::TocEntry& entry, const std::string& outPath, std::optional<size_t> item);
  // Puts the file of the entry just written in place: the pipeline's (cut
  // to the `size` bytes written when its writes ahead reached further) or
  // `own`.
  void PutInPlace(BookPipeline* ahead, std::unique_ptr<AtomicFile> own, int64_t size);
  // A file of this writer's own for the entry `name`, unnamed until it is put in place.
  std::unique_ptr<AtomicFile> NewFile(const Directory& folder, const std::string& name) const;

  const std::string dir_;
  const Directory* folder_;
  std::unique_ptr<Directory> ownFolder_;
  std::unique_ptr<FileId> lastFile_;
  EntryProgress& progress_;
  const std::string bookName_;
  const bool identify_;
  std::vector<Item> plan_;
  size_t next_ = 0;  // plan_[next_] is the item expected next
  std::unique_ptr<FileStream> book_;
  bool decodeAhead_ = false;
  std::shared_ptr<WorkerPool> pool_;
  // After book_ and the folder: it reads the one and writes into the other
  // until it is gone.
  std::optional<BookPipeline> ahead_;
  std::vector<int64_t> starts_;  // the running page sizes of the entry being written
  std::optional<PageInflater> inflater_;
  // What this thread reads or inflates itself, before it goes out: a fixed
  // buffer, so that the writer needs no memory a book could make it want.
  static constexpr int64_t kOwnBytes = 16 * rb::kPageSize;
  std::array<unsigned char, kOwnBytes> own_;
};

}  // namespace quarvel
