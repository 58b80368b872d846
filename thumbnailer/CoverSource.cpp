// SPDX-License-Identifier: MIT
#include "thumbnailer/CoverSource.h"

#include <filesystem>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "reader/BookIndex.h"

namespace quarvel::thumbnailer {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kBookExtension = ".RB";

std::string_view TrimBlanks(std::string_view s) {
  const size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// The book's file name less a final ".rb" (any case), for a book without a
// title; the whole name when nothing else would be left.
std::string NameOfFile(const std::string& bookPath) {
  std::string name = std::filesystem::path(bookPath).filename().string();
  if (name.size() > kBookExtension.size() && EndsWith(UpperAscii(name), kBookExtension))
    name.resize(name.size() - kBookExtension.size());
  return name;
}

}  // namespace

std::string CoverText(std::string_view bytes) { return std::string(TrimBlanks(StripControls(bytes))); }

CoverSource ReadCoverSource(const std::string& bookPath) {
  return ReadCoverSource(std::make_shared<const FileStream>(bookPath, FileStream::Mode::OpenRead));
}

CoverSource ReadCoverSource(const std::shared_ptr<const FileStream>& book) {
  const std::string& bookPath = book->Path();
  CoverSource source;
  // The plan reads the book as the conversion does, so a book it refuses is
  // refused here with the same words.
  try {
    source.picture = epub::PlanPublication(book).Cover();
  } catch (const EConvertError& e) {
    if (e.ErrorCode() != EConvertError::Code::NoReadablePage) throw;
  }
  // Probed again for its fields: the plan keeps none of them, and a book
  // the plan read probes alike.
  if (const ProbeResult probe = ProbeBook(book); probe.book) {
    source.title = CoverText(probe.book->Info().title);
    source.author = CoverText(probe.book->Info().author);
  }
  if (source.title.empty()) source.title = CoverText(NameOfFile(bookPath));
  return source;
}

}  // namespace quarvel::thumbnailer
