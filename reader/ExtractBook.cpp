// SPDX-License-Identifier: MIT
#include "reader/ExtractBook.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Utf8.h"
#include "reader/PagedEntry.h"
#include "reader/detail/EntryExtraction.h"

namespace quarvel {

namespace {

// The characters a book path ends in: ".rb".
constexpr size_t kBookSuffixChars = 3;
constexpr std::string_view kRocketPublisher = "RocketPublisher";

// Writes the entries, one call per entry in order; returns what was written.
void WriteEntries(Trbfile& reader, const TExtractOptions& options, int32_t entries, TExtractObserver& observer,
                  TExtractResult& result) {
  std::vector<int32_t> toWrite;
  for (int32_t i = 1; i <= entries; ++i)
    if (!(options.SkipIndexFiles && IsIndexFile(reader.EntryName(i)))) toWrite.push_back(i);
  TEntryExtraction extraction(reader, toWrite, result.outputDir);
  TExtractProgress progress{0, entries, 0};
  for (int32_t i = 1; i <= entries; ++i) {
    // Read again: an event handler may have changed the table meanwhile.
    const std::string name = reader.EntryName(i);
    if (options.SkipIndexFiles && IsIndexFile(name)) {
      ++result.skipped;
      observer.EntrySkipped(reader, i, TSkipReason::IndexFile);
    } else {
      observer.EntryStarted(reader, i);
      const int64_t bytes = extraction.Write(i);
      result.files.push_back({i, name, name, bytes});
      result.bytes += bytes;
      progress.bytesWritten = result.bytes;
      observer.EntryWritten(reader, i, bytes);
    }
    ++progress.entriesDone;
    observer.Progress(progress);
  }
}

// The image fix on every entry. The files this run wrote are never replaced
// by a rename; any other file at a new name is a leftover, and is.
void FixImages(Trbfile& reader, int32_t entries, TExtractObserver& observer, TExtractResult& result) {
  std::set<std::string> written;
  for (const TExtractedFile& f : result.files) written.insert(f.name);
  TImageFixOptions fix;
  fix.rename = true;
  TImageFixFiles& files = fix.files;
  files.mayReplace = [&written](const std::string& name) { return written.count(name) == 0; };
  files.renamed = [&](const std::string& from, const std::string& to) {
    for (TExtractedFile& f : result.files)
      if (f.name == from) f.name = to;
    if (written.erase(from) > 0) written.insert(to);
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

std::string OutputDirectory(const std::string& bookPath) { return DropLastChars(bookPath, kBookSuffixChars); }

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

bool NeedsImageFix(const Trbfile& reader) { return StartsWith(reader.Generator(), kRocketPublisher); }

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
  if (options.OutputLimit) CheckOutputLimit(reader, bookPath, options);
  if (entries > 0) {
    // It may be there already, or something else may stand in its place
    // (then the first file that cannot be created in it says why). When it
    // cannot be made, the run ends with that cause: every file would only
    // say that its directory is missing.
    std::error_code error;
    std::filesystem::create_directories(result.outputDir, error);
    std::error_code none;
    if (error && !std::filesystem::exists(result.outputDir, none))
      throw EInOutError("cannot create the output directory \"" + result.outputDir + "\"", error.value());
  }
  WriteEntries(reader, options, entries, observer, result);
  if (options.ImageFix && NeedsImageFix(reader)) FixImages(reader, entries, observer, result);
  observer.Done(result);
  return result;
}

}  // namespace quarvel
