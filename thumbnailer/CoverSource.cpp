// SPDX-License-Identifier: MIT
#include "thumbnailer/CoverSource.h"

#include <filesystem>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "book/Creators.h"
#include "reader/BookIndex.h"
#include "readers/RbBook.h"

namespace quarvel::thumbnailer {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kBookExtension = ".RB";

// Blanks inside the text stay. Text of nothing but blanks returns early as an empty string, so the
// second search is sure to find a character and the length cannot wrap.
std::string TrimBlanks(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(kBlanks) - first + 1));
}

// The book's file name less a final ".rb" (any case), for a book without a
// title; the whole name when nothing else would be left.
std::string NameOfFile(const std::string& bookPath) {
  std::string name = std::filesystem::path(bookPath).filename().string();
  // The strict comparison keeps a file named just ".rb" whole, while "Tale.Rb" becomes "Tale".
  if (name.size() > kBookExtension.size() && EndsWith(UpperAscii(name), kBookExtension))
    name.resize(name.size() - kBookExtension.size());
  return name;
}

}  // namespace

CoverSource ReadCoverSource(const std::string& bookPath) {
  return ReadCoverSource(std::make_shared<const FileStream>(bookPath, FileStream::Mode::OpenRead));
}

CoverSource ReadCoverSource(const std::shared_ptr<const FileStream>& file) {
  CoverSource source;
  readers::RbOptions options;
  options.tolerant = true;
  try {
    const std::shared_ptr<readers::RbBook> book = readers::RbBook::Open(file, options);
    const book::Metadata meta = book->Description();
    // Controls go before blanks are trimmed, since a control character at either end would hide a
    // blank beside it from TrimBlanks.
    source.title = TrimBlanks(StripControls(meta.title));
    source.author = TrimBlanks(StripControls(book::CreatorNames(meta.creators)));
    if (const std::optional<book::PictureId> cover = book->Cover())
      source.picture = book::PictureContent{*cover, book->PictureBytes(*cover), book->Picture(*cover)->mediaType};
  } catch (const EQuarvelError& e) {
    // Only a book with nothing to read falls back to its stored fields; an error of another cause
    // goes on to the caller.
    if (e.Cause() != ErrorCause::NothingToRead) throw;
    // No page to decode the record as: its fields as stored.
    if (const ProbeResult probe = ProbeBook(file); probe.book) {
      source.title = TrimBlanks(StripControls(probe.book->Info().title));
      source.author = TrimBlanks(StripControls(probe.book->Info().author));
    }
  }
  // Runs after both paths, so a title that was missing, or held only blanks and controls, gets the
  // file name, cleaned the same way. An empty author stays empty.
  if (source.title.empty()) source.title = TrimBlanks(StripControls(NameOfFile(file->Path())));
  return source;
}

}  // namespace quarvel::thumbnailer
