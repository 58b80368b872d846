// SPDX-License-Identifier: MIT
#pragma once
// The exact content of one entry, whole or a range of it: a stored entry's
// bytes as stored, a compressed entry's pages inflated, zero bytes and all.
// For callers that want the bytes themselves (quarvel-cli cat, the pictures
// of a page); FRead gives text instead. A range costs only the pages that
// hold it.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reader/PagedEntry.h"
#include "reader/RbFormat.h"

namespace quarvel {

class BookIndex;
class PageInflater;
class FileStream;

class EntryContent {
 public:
  // Receives the content in order, a piece at a time.
  using Sink = std::function<void(const char* data, size_t size)>;

  // Opens the book at `bookPath` read-only and, for a compressed entry, reads
  // its header and page sizes (at most 100000 pages). Raises EFOpenError, and
  // EReadError or EFormatError for a header that is cut short or unusable.
  EntryContent(const std::string& bookPath, const rb::TocEntry& entry);
  // The same for a book already open: reads the file `book` opened through
  // a stream of its own (FileStream::Another), so that the entry comes from
  // the book its table of contents was read from. Raises no EFOpenError.
  EntryContent(const FileStream& book, const rb::TocEntry& entry);
  // Entry `index` (1-based) of `book`, read from the file it probed. Raises
  // EIndexError for an index outside its table, and what reading the
  // header raises.
  EntryContent(const BookIndex& book, int32_t index);
  ~EntryContent();
  EntryContent(const EntryContent&) = delete;
  EntryContent& operator=(const EntryContent&) = delete;

  bool Compressed() const { return compressed_; }
  // The content's size: a stored entry's length (0 when negative); for a
  // compressed entry min(L, 4096 x N), the bytes extraction writes.
  int64_t Size() const;

  // Passes bytes pos .. pos + len - 1, cut at Size(), to `sink`. Raises
  // EIndexError for a negative pos or len or a pos beyond Size(); a fault of
  // the book (data cut short, a corrupt page) raises the failing read's or
  // page's error after the bytes before it were passed on.
  void Read(int64_t pos, int64_t len, const Sink& sink);

 private:
  EntryContent(std::unique_ptr<FileStream> book, const rb::TocEntry& entry);
  void ReadStored(int64_t pos, int64_t len, const Sink& sink);
  void ReadCompressed(int64_t pos, int64_t len, const Sink& sink);

  std::unique_ptr<FileStream> book_;
  rb::TocEntry entry_;
  bool compressed_;
  PagedEntry paged_;
  std::vector<int64_t> starts_;
  std::unique_ptr<PageInflater> inflater_;
  std::array<unsigned char, rb::kPageSize> page_;
};

}  // namespace quarvel
