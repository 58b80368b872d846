// SPDX-License-Identifier: MIT
#include "reader/ExtractBook.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "base/AtomicFile.h"
#include "base/ByteString.h"
#include "base/Directory.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Utf8.h"
#include "reader/BookFileNames.h"
#include "reader/PagedEntry.h"
#include "reader/PathSafety.h"
#include "reader/detail/EntryExtraction.h"

namespace quarvel {

namespace {

// Writes the entries, one call per entry in order.
void WriteEntries(Trbfile& reader, const TExtractOptions& options, int32_t entries, const TDirectory& folder,
                  TExtractObserver& observer, TExtractResult& result, TImageFixFiles& files) {
  const auto skipped = [&](const std::string& name) { return options.SkipIndexFiles && IsIndexFile(name); };
  std::vector<int32_t> toWrite;
  for (int32_t i = 1; i <= entries; ++i)
    if (!skipped(reader.EntryName(i)) && IsSafeFileName(reader.EntryName(i))) toWrite.push_back(i);
  TEntryExtraction extraction(reader, toWrite, result.outputDir, &folder);
  TExtractProgress progress{0, entries, 0};
  for (int32_t i = 1; i <= entries; ++i) {
    // Read again: an event handler may have changed the table meanwhile.
    const std::string name = reader.EntryName(i);
    if (skipped(name)) {
      ++result.skipped;
      observer.EntrySkipped(reader, i, TSkipReason::IndexFile);
    } else if (!IsSafeFileName(name)) {
      // One entry the output directory cannot hold costs that entry only.
      result.unwritten.push_back({i, name});
      observer.EntrySkipped(reader, i, TSkipReason::UnsafeName);
    } else {
      observer.EntryStarted(reader, i);
      const int64_t bytes = extraction.Write(i);
      files.written[name] = extraction.LastFile();
      result.files.push_back({i, name, name, bytes});
      result.bytes += bytes;
      progress.bytesWritten = result.bytes;
      observer.EntryWritten(reader, i, bytes);
    }
    ++progress.entriesDone;
    observer.Progress(progress);
  }
}

// The image fix on every entry. It renames only the files this run wrote,
// never over one of them; any other file at a new name is a leftover of an
// earlier run into the directory, and is replaced.
void FixImages(Trbfile& reader, int32_t entries, const TDirectory& folder, TImageFixFiles& files,
               TExtractObserver& observer, TExtractResult& result) {
  TImageFixOptions fix;
  fix.rename = true;
  fix.files = &files;
  fix.folder = &folder;
  files.replaceOthers = true;
  files.renamed = [&](const std::string& from, const std::string& to) {
    for (TExtractedFile& f : result.files)
      if (f.name == from) f.name = to;
    observer.FileRenamed(from, to);
  };
  for (int32_t i = 1; i <= entries; ++i) {
    observer.ImageFixStarted(reader, i);
    reader.FixRPImages(i, result.outputDir, fix);
  }
  result.imagesFixed = true;
}

// Raises EOutputLimitError when the probed book would write more than
// OutputLimit allows. A book that cannot be opened any more is left to the
// writing, which says why.
void CheckOutputLimit(const Trbfile& reader, const std::string& bookPath, const TExtractOptions& options) {
  std::optional<TFileStream> book;
  try {
    book.emplace(bookPath, TFileStream::Mode::OpenRead);
  } catch (const EQuarvelError&) {
    return;
  }
  const int64_t declared = DeclaredOutput(reader, options, *book);
  if (declared > OutputLimit(book->Size()))
    throw EOutputLimitError("its entries would write " + std::to_string(declared) + " bytes, more than " +
                            std::to_string(kOutputPerBookByte) + " times the book's " + std::to_string(book->Size()) +
                            " bytes");
}

}  // namespace

bool IsIndexFile(const std::string& entryName) {
  const std::string_view last5 = LastChars(entryName, 5);
  return last5 == ".hidx" || last5 == ".hkey";
}

int64_t OutputLimit(int64_t bookSize) {
  return std::max(kMinOutputLimit, kOutputPerBookByte * std::max<int64_t>(bookSize, 0));
}

int64_t DeclaredOutput(const Trbfile& reader, const TExtractOptions& options, TFileStream& book) {
  int64_t total = 0;
  const int32_t entries = std::clamp(reader.Nfiles(), 0, rb::kMaxTocEntries);
  for (int32_t i = 1; i <= entries; ++i) {
    if (options.SkipIndexFiles && IsIndexFile(reader.EntryName(i))) continue;
    if (reader.EntryType(i) != rb::kTypeCompressed) {
      total += std::max(reader.EntryLength(i), 0);
      continue;
    }
    try {
      total += ReadPagedEntry(book, reader.EntryOffset(i), rb::kMaxEntryPages).ContentSize();
    } catch (const EQuarvelError&) {
      // Writing this entry meets the same fault and says so.
    }
  }
  return total;
}

bool NeedsImageFix(const Trbfile& reader) { return rb::IsRocketPublisher(reader.Generator()); }

TExtractResult ExtractBook(Trbfile& reader, const std::string& bookPath, const TExtractOptions& options,
                           TExtractObserver& observer) {
  TExtractResult result;
  result.outputDir = options.OutputDir ? *options.OutputDir : OutputDirectory(bookPath);
  reader.SetFilename(bookPath);
  if (!reader.MaintainConsistancy()) reader.GetInfo();
  result.isBook = reader.RBFormat();
  observer.BookProbed(reader, result.outputDir);
  if (!result.isBook) {
    observer.Done(result);
    return result;
  }
  // A successful probe leaves at most the table's size; the bound keeps an
  // event handler that changed the book from walking off the table.
  const int32_t entries = std::clamp(reader.Nfiles(), 0, rb::kMaxTocEntries);
  result.entries = entries;
  if (options.ListOnly) {
    for (int32_t i = 1; i <= entries; ++i) {
      ++result.skipped;
      observer.EntrySkipped(reader, i, TSkipReason::ListOnly);
    }
    observer.Done(result);
    return result;
  }
  if (entries == 0) {
    observer.Done(result);
    return result;
  }
  if (options.OutputLimit) CheckOutputLimit(reader, bookPath, options);
  if (result.outputDir.empty())
    throw EUnsafePathError("no output directory can be made from the name of \"" + bookPath + "\"");
  // The directory named after the book must be a real directory; one the
  // caller names may be reached through a link, as the caller chose it.
  const std::unique_ptr<TDirectory> folder = TDirectory::MakeOutput(
      result.outputDir,
      options.OutputDir && options.OutputDirMayBeLink ? TDirectory::Link::Follow : TDirectory::Link::Refuse);
  RemoveStaleTemporaries(*folder);
  TImageFixFiles files;
  WriteEntries(reader, options, entries, *folder, observer, result, files);
  if (options.ImageFix && NeedsImageFix(reader)) FixImages(reader, entries, *folder, files, observer, result);
  observer.Done(result);
  return result;
}

}  // namespace quarvel
