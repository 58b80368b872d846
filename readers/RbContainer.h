// SPDX-License-Identifier: MIT
#pragma once
// An RB book as its reader (readers/RbBook.h) sees it: its index
// (reader/BookIndex.h), its pages and pictures, and the rule that takes a
// reference written in a page to the entry it names.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/Calendar.h"
#include "reader/BookIndex.h"
#include "reader/RbFormat.h"

namespace quarvel {
class FileStream;
}

namespace quarvel::readers {

class RbContainer {
 public:
  // Opens and probes the book at `path`. Raises EFOpenError when it cannot be
  // opened, EProbeError when it is not an RB book, EReadError when
  // its information record is cut short.
  explicit RbContainer(const std::string& path);
  // The same for the book `file` has opened (a read stream). Everything the
  // book is read for, now or later, is read from that file, whatever its
  // path names meanwhile.
  explicit RbContainer(std::shared_ptr<const FileStream> file);
  // The book probed already, as it is (an information record cut short is
  // kept as far as it goes).
  explicit RbContainer(BookIndex index);

  const std::string& Path() const { return path_; }
  // The open book file.
  const FileStream& File() const { return *file_; }
  // The probed book: header, table of contents, information record.
  const BookIndex& Index() const { return index_; }
  const BookInfo& Info() const { return index_.Info(); }
  // Made by RocketPublisher, the books the image fix is for.
  bool RocketPublisher() const { return Info().MadeByRocketPublisher(); }

  int32_t EntryCount() const { return index_.EntryCount(); }
  const rb::TocEntry& Entry(int32_t index) const { return index_.Entry(index); }
  // An encrypted entry: its content cannot be read.
  bool Encrypted(int32_t index) const { return Entry(index).Kind() == rb::EntryKind::Encrypted; }

  // The pages: entries named .htm or .html (any case) in TOC order, each
  // name once (the last entry of a name, the one extraction leaves on disk).
  const std::vector<int32_t>& Pages() const { return pages_; }
  bool IsPage(int32_t index) const;
  // The page the information record's BODY names, when it is a page that
  // is not encrypted.
  std::optional<int32_t> BodyPage() const;
  // The BODY page, else the first page that is not encrypted; none in a
  // book without one.
  std::optional<int32_t> FirstPage() const;

  // The entry a reference in a page names: the reference less its query and
  // fragment, with leading "./" and "../" dropped, its separators made "_"
  // as entry names have them, or else its last path component, each also
  // percent-decoded; an exact name first, then one that differs only in the
  // case of ASCII letters. Of several entries with one name the last counts.
  std::optional<int32_t> Resolve(std::string_view reference) const;
  // The names Resolve looks for, in its order; none for an empty path.
  std::vector<std::string> ReferenceNames(std::string_view reference) const;

  // The entry's exact content. Raises TooMuch for content
  // above `maxBytes`, and whatever reading raises (EReadError, EZlibError,
  // EFormatError), each led by the entry's number and name.
  std::string Read(int32_t index, int64_t maxBytes) const;

  // The date in the book's header, when it is a real date between 1990 and
  // 2099.
  std::optional<Date> HeaderDate() const;

  // "entry 3 "name"", for messages.
  std::string Describe(int32_t index) const;

 private:
  std::string path_;
  std::shared_ptr<const FileStream> file_;
  BookIndex index_;
  std::vector<int32_t> pages_;
  std::unordered_map<std::string, int32_t> byName_;       // exact name -> last entry
  std::unordered_map<std::string, int32_t> byLowerName_;  // ASCII lower case -> last entry
  std::optional<Date> headerDate_;
};

}  // namespace quarvel::readers
