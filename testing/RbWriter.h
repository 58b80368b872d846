// SPDX-License-Identifier: MIT
#pragma once
// Builds RB books for tests, the sample book and fuzz seeds. A book is stated
// in a few lines: stored entries, compressed entries (split into 4096-byte
// pages or into pages given one by one), raw entry bytes, and header or TOC
// fields overridden with any value, so malformed books are as easy to make
// as good ones.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::testsupport {

// One complete zlib stream of `data`.
std::string ZlibCompress(std::string_view data, int level = 9);
// The same with a zlib strategy (Z_FIXED, Z_HUFFMAN_ONLY, ...); with
// `blockEvery`, a block ends after every that many bytes of `data`.
std::string ZlibCompressWith(std::string_view data, int level, int strategy, size_t blockEvery = 0);

// The data of a compressed entry as stored: N, L, the N page sizes, then the
// pages. `pages` are the compressed pages; `sizes` default to their sizes.
std::string CompressedEntryBytes(int32_t pageCount, int32_t length, const std::vector<std::string>& pages,
                                 std::optional<std::vector<int32_t>> sizes = std::nullopt);

// `data` split into 4096-byte pages, each compressed on its own.
std::vector<std::string> CompressPages(std::string_view data, int level = 9);

class RbWriter {
 public:
  // Header bytes before the table of contents.
  static constexpr int32_t kHeaderSize = 0x128;
  // The first data byte of a book of `entries` entries: the data of the
  // entries that have some follows the table of contents, in their order.
  static constexpr int32_t DataStart(int32_t entries) { return kHeaderSize + 4 + 44 * entries; }

  // `name` is the stored name: at most 32 bytes are kept, zero-padded.
  RbWriter& Stored(std::string name, std::string data, int32_t type = 0);
  // `data` in 4096-byte pages, each its own zlib stream; type 8.
  RbWriter& Compressed(std::string name, std::string_view data);
  // One zlib stream per given page content; L is their total unless given.
  RbWriter& CompressedPages(std::string name, const std::vector<std::string>& pageContents,
                            std::optional<int32_t> length = std::nullopt);
  // `data` stored as it is with the given type; the TOC length is the data's
  // size unless given.
  RbWriter& Raw(std::string name, std::string data, int32_t type, std::optional<int32_t> length = std::nullopt);
  // A TOC entry with explicit fields and no data of its own.
  RbWriter& EntryAt(std::string name, int32_t length, int32_t offset, int32_t type);
  // A stored information record "book.info" made of `text` as it is.
  RbWriter& Info(std::string text, std::string name = "book.info");

  RbWriter& Magic(std::string sixBytes);
  RbWriter& TocOffsetField(int32_t value);
  RbWriter& FileSizeField(int32_t value);
  RbWriter& EntryCountField(int32_t value);
  // The header's date: the year's two bytes, the month and the day.
  RbWriter& Date(int year, int month, int day);
  // The maker's signature after the magic ("NUVO"); at most 4 bytes kept.
  RbWriter& Signature(std::string fourBytes);

  std::string Build() const;
  void Save(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::string name;
    std::string data;
    int32_t type = 0;
    std::optional<int32_t> length;
    std::optional<int32_t> offset;  // set: no data laid out
  };
  std::vector<Entry> entries_;
  std::string magic_ = std::string("\xB0\x0C\xB0\x0C\x02\x00", 6);
  std::optional<int32_t> tocOffset_, fileSize_, entryCount_;
  std::optional<std::array<unsigned char, 4>> date_;
  std::string signature_;
};

// A stored "a.txt" ("hello"), then `entries` compressed entries (999 at
// most: a table holds 1000) that all share the data of the first of them:
// `pages` pages of a small repeating text, about 24 bytes each in the book,
// page 2 not zlib when `damaged`. Named p<k>.html, or p<k>.hidx with
// `index`. Small, however much it claims.
RbWriter SharedDataBook(int32_t entries, int32_t pages, bool damaged = false, bool index = false);

}  // namespace quarvel::testsupport
