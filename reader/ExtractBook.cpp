// SPDX-License-Identifier: MIT
#include "reader/ExtractBook.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "base/AtomicFile.h"
#include "base/ByteString.h"
#include "base/Directory.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Utf8.h"
#include "base/WorkerPool.h"
#include "reader/BookFileNames.h"
#include "reader/ImageFix.h"
#include "reader/PagedEntry.h"
#include "reader/PathSafety.h"
#include "reader/detail/EntryExtraction.h"
#include "reader/rbfile.h"

namespace quarvel {

namespace {

// Steps that reach no one.
class NoSteps : public EntryProgress {
 public:
  void Begin(int32_t) override {}
  void Step(int32_t) override {}
  void Skip(int32_t) override {}
  bool Watched() const override { return false; }
};

// Writes the entries, one call per entry in order.
void WriteEntries(const BookIndex& book, const ExtractOptions& options, const Directory& folder,
                  ExtractObserver& observer, ExtractResult& result, ImageFixFiles& files) {
  const auto skipped = [&](const std::string& name) { return options.SkipIndexFiles && IsIndexFile(name); };
  std::vector<EntryExtraction::Item> toWrite;
  for (int32_t i = 1; i <= book.EntryCount(); ++i)
    if (!skipped(book.Entry(i).name) && IsSafeFileName(book.Entry(i).name)) toWrite.push_back({i, book.Entry(i)});
  NoSteps none;
  EntryProgress* steps = observer.EntrySteps();
  // The image fix tells the run's own files by their identities.
  const bool identify = options.ImageFix && book.Info().MadeByRocketPublisher();
  EntryExtraction extraction(book.File(), toWrite, result.outputDir, &folder, options.Pool, options.DecodeAhead,
                             steps ? *steps : none, book.Path(), identify);
  ExtractProgress progress{0, book.EntryCount(), 0};
  files.written.emplace();  // empty but for the image fix, which tells the run's files by it
  for (int32_t i = 1; i <= book.EntryCount(); ++i) {
    const rb::TocEntry& entry = book.Entry(i);
    if (skipped(entry.name)) {
      ++result.skipped;
      observer.EntrySkipped(book, i, SkipReason::IndexFile);
    } else if (!IsSafeFileName(entry.name)) {
      // One entry the output directory cannot hold costs that entry only.
      result.unwritten.push_back({i, entry.name});
      observer.EntrySkipped(book, i, SkipReason::UnsafeName);
    } else {
      observer.EntryStarted(book, i);
      const int64_t bytes = extraction.Write({i, entry});
      if (identify) (*files.written)[entry.name] = extraction.LastFile();
      result.files.push_back({i, entry.name, entry.name, bytes});
      result.bytes += bytes;
      progress.bytesWritten = result.bytes;
      observer.EntryWritten(book, i, bytes);
    }
    ++progress.entriesDone;
    observer.Progress(progress);
  }
}

// The image fix on every entry. It renames only the files this run wrote,
// never over one of them; any other file at a new name is a leftover of an
// earlier run into the directory, and is replaced.
void FixImages(const BookIndex& book, const Directory& folder, ImageFixFiles& files, ExtractObserver& observer,
               ExtractResult& result) {
  ImageFixOptions fix;
  fix.rename = true;
  fix.folder = &folder;
  files.replaceOthers = true;
  files.renamed = [&](const std::string& from, const std::string& to) {
    for (ExtractedFile& f : result.files)
      if (f.name == from) f.name = to;
    observer.FileRenamed(from, to);
  };
  // The fix renames the run's own table as it renames the files.
  std::vector<rb::TocEntry> toc = book.Entries();
  for (int32_t i = 1; i <= book.EntryCount(); ++i) {
    observer.ImageFixStarted(book, i);
    FixPageImages(toc, i, result.outputDir, fix, files);
  }
  result.imagesFixed = true;
  for (const rb::TocEntry& e : toc) result.fixedNames.push_back(e.name);
}

// Raises EOutputLimitError when `book` would write more than OutputLimit
// allows.
void CheckOutputLimit(const BookIndex& book, const ExtractOptions& options) {
  const int64_t declared = DeclaredOutput(book, options);
  if (declared > OutputLimit(book.FileSize()))
    throw EOutputLimitError("its entries would write " + std::to_string(declared) + " bytes, more than " +
                            std::to_string(kOutputPerBookByte) + " times the book's " +
                            std::to_string(book.FileSize()) + " bytes");
}

// An observer's calls passed on, with the steps going to the reader.
class WithReaderSteps : public ExtractObserver {
 public:
  WithReaderSteps(ExtractObserver& observer, Trbfile& reader) : observer_(observer), steps_(reader) {}
  void BookProbed(const BookIndex* book, const std::string& dir) override { observer_.BookProbed(book, dir); }
  void EntryStarted(const BookIndex& book, int32_t i) override { observer_.EntryStarted(book, i); }
  void EntryWritten(const BookIndex& book, int32_t i, int64_t bytes) override {
    observer_.EntryWritten(book, i, bytes);
  }
  void EntrySkipped(const BookIndex& book, int32_t i, SkipReason why) override { observer_.EntrySkipped(book, i, why); }
  void Progress(const ExtractProgress& progress) override { observer_.Progress(progress); }
  EntryProgress* EntrySteps() override { return &steps_; }
  void ImageFixStarted(const BookIndex& book, int32_t i) override { observer_.ImageFixStarted(book, i); }
  void FileRenamed(const std::string& from, const std::string& to) override { observer_.FileRenamed(from, to); }
  void Done(const ExtractResult& result) override { observer_.Done(result); }

 private:
  ExtractObserver& observer_;
  ReaderSteps steps_;
};

}  // namespace

bool IsIndexFile(const std::string& entryName) {
  const std::string_view last5 = LastChars(entryName, 5);
  return last5 == ".hidx" || last5 == ".hkey";
}

int64_t OutputLimit(int64_t bookSize) {
  return std::max(kMinOutputLimit, kOutputPerBookByte * std::max<int64_t>(bookSize, 0));
}

int ThreadsForWork(int64_t bytes) {
  const auto best = static_cast<int64_t>(std::sqrt(static_cast<double>(std::max<int64_t>(bytes, 0)) / kThreadCost));
  return static_cast<int>(std::clamp<int64_t>(best, 1, WorkerPool::Cores()));
}

int64_t DeclaredOutput(const BookIndex& book, const ExtractOptions& options) {
  int64_t total = 0;
  const std::unique_ptr<FileStream> stream = book.File().Another();
  for (const rb::TocEntry& e : book.Entries()) {
    if (options.SkipIndexFiles && IsIndexFile(e.name)) continue;
    if (e.type != rb::kTypeCompressed) {
      total += std::max(e.length, 0);
      continue;
    }
    try {
      total += ReadPagedEntry(*stream, e.offset, rb::kMaxEntryPages).ContentSize();
    } catch (const EQuarvelError&) {
      // Writing this entry meets the same fault and says so.
    }
  }
  return total;
}

ExtractResult ExtractBook(const BookIndex& book, const ExtractOptions& options, ExtractObserver& observer) {
  ExtractResult result;
  result.outputDir = options.OutputDir ? *options.OutputDir : OutputDirectory(book.Path());
  result.isBook = true;
  observer.BookProbed(&book, result.outputDir);
  result.entries = book.EntryCount();
  if (options.ListOnly) {
    for (int32_t i = 1; i <= book.EntryCount(); ++i) {
      ++result.skipped;
      observer.EntrySkipped(book, i, SkipReason::ListOnly);
    }
    observer.Done(result);
    return result;
  }
  if (book.EntryCount() == 0) {
    observer.Done(result);
    return result;
  }
  if (options.OutputLimit) CheckOutputLimit(book, options);
  if (result.outputDir.empty())
    throw EUnsafePathError("no output directory can be made from the name of \"" + book.Path() + "\"");
  // The directory named after the book must be a real directory; one the
  // caller names may be reached through a link, as the caller chose it.
  const std::unique_ptr<Directory> folder = Directory::MakeOutput(
      result.outputDir,
      options.OutputDir && options.OutputDirMayBeLink ? Directory::Link::Follow : Directory::Link::Refuse);
  RemoveStaleTemporaries(*folder);
  ImageFixFiles files;
  WriteEntries(book, options, *folder, observer, result, files);
  if (options.ImageFix && book.Info().MadeByRocketPublisher()) FixImages(book, *folder, files, observer, result);
  observer.Done(result);
  return result;
}

ExtractResult ExtractBook(Trbfile& reader, const std::string& bookPath, const ExtractOptions& options,
                          ExtractObserver& observer) {
  // The book is opened once: the reader probes it and the index is read from
  // the same file, whatever its path names meanwhile.
  std::shared_ptr<const FileStream> file;
  try {
    file = std::make_shared<const FileStream>(bookPath, FileStream::Mode::OpenRead);
  } catch (const EFOpenError&) {
    // The reader's probe says so, in its own words.
  }
  if (file)
    reader.SetFilename(bookPath, file);
  else
    reader.SetFilename(bookPath);
  if (!reader.MaintainConsistancy()) reader.GetInfo();
  std::optional<BookIndex> book;
  if (reader.RBFormat() && file) book = ProbeBook(file, {.ebf = reader.Ebf()}).book;
  WithReaderSteps observed(observer, reader);
  if (!book) {
    ExtractResult result;
    result.outputDir = options.OutputDir ? *options.OutputDir : OutputDirectory(bookPath);
    observer.BookProbed(nullptr, result.outputDir);
    observer.Done(result);
    return result;
  }
  ExtractOptions withPool = options;
  if (!withPool.Pool) withPool.Pool = reader.WorkerPool();
  withPool.DecodeAhead = options.DecodeAhead && reader.FastInflate();
  ExtractResult result = ExtractBook(*book, withPool, observed);
  // The reader's table follows the image fix, as the window shows it.
  for (size_t i = 0; i < result.fixedNames.size(); ++i)
    reader.SetEntryName(static_cast<int32_t>(i + 1), result.fixedNames[i]);
  return result;
}

}  // namespace quarvel
