// SPDX-License-Identifier: MIT
#pragma once
// One extraction of a list of entries of a reader's book: the whole book
// less the entries a caller skips, or a single entry (Trbfile::ExtractFileTo
// is one of these). The book is opened once for the list, and with the
// reader's FastInflate the pages of its compressed entries are decoded ahead
// on the reader's worker pool across entry boundaries (reader/detail/BookPipeline):
// while one entry is written or a stored one copied, the next ones are being
// decoded. Everything the calling thread sees -- the files, every OnProgress
// with its ProgressPos and ProgressMax, the errors -- is what writing the
// entries one by one, page by page, gives.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reader/RbFormat.h"
#include "reader/detail/BookPipeline.h"
#include "reader/detail/PageInflate.h"

namespace quarvel {

class TDirectory;
class TFileStream;
class Trbfile;
struct TFileId;

class TEntryExtraction {
 public:
  // Prepares writing the TOC entries `indices` of `reader`'s book into `dir`,
  // in this order; `folder`, when given, is `dir` held open (it must outlast
  // this object), else `dir` is opened when the first file is written. Reads
  // the table of contents first when the reader has none (as ExtractFileTo
  // does), then opens the book; decoding ahead starts here. Raises nothing;
  // what cannot be done here is met again by Write.
  TEntryExtraction(Trbfile& reader, std::span<const int32_t> indices, std::string dir,
                   const TDirectory* folder = nullptr);
  // Stops the work ahead promptly; waits only for pages being decoded.
  ~TEntryExtraction();
  TEntryExtraction(const TEntryExtraction&) = delete;
  TEntryExtraction& operator=(const TEntryExtraction&) = delete;

  // Writes TOC entry `index` as dir/<entry name> exactly as
  // reader.ExtractFileTo(index, dir) documents it -- the same file, events,
  // state and errors -- and returns the bytes written (0 when nothing was
  // written). Entries taken in the order given find their pages decoded
  // ahead; any other entry, or one a handler has changed meanwhile (another
  // Filename, another TOC entry), is written all the same, by the calling
  // thread alone.
  //
  // Each file is written under a temporary name in the directory and given
  // its name only when complete (base/AtomicFile): whatever stands at the
  // name -- a file, a link, a pipe -- is replaced, never followed or opened,
  // and a failure leaves no file of that name behind (nor the temporary).
  // A name that cannot be a file name there (reader/PathSafety) raises
  // EUnsafePathError before anything is written.
  int64_t Write(int32_t index);
  // The identity of the file the last Write put in place.
  const TFileId& LastFile() const;

 private:
  struct Planned {
    int32_t index;
    rb::TocEntry entry;  // as it was when the list was made
  };

  // Where entry `index` as `entry` stands in the list from the next one on,
  // or nothing.
  std::optional<size_t> Find(int32_t index, const rb::TocEntry& entry);
  // The output directory, opened on first use; raises EFCreateError naming
  // `outPath` when it cannot be.
  const TDirectory& Folder(const std::string& outPath);
  int64_t WriteStored(TFileStream& book, const rb::TocEntry& entry, const std::string& outPath);
  int64_t WriteCompressed(TFileStream& book, const rb::TocEntry& entry, const std::string& outPath,
                          std::optional<size_t> item);

  Trbfile& reader_;
  const std::string dir_;
  const TDirectory* folder_;
  std::unique_ptr<TDirectory> ownFolder_;
  std::unique_ptr<TFileId> lastFile_;
  std::string bookName_;  // the Filename the book was opened by
  std::vector<Planned> plan_;
  size_t next_ = 0;  // plan_[next_] is the entry expected next
  std::unique_ptr<TFileStream> book_;
  std::optional<BookPipeline> ahead_;  // after book_: it reads the book until it is gone
  std::vector<int64_t> starts_;        // the running page sizes of the entry being written
  std::optional<PageInflater> inflater_;
};

}  // namespace quarvel
