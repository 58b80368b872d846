// SPDX-License-Identifier: MIT
#include "testing/RbWriter.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "base/ByteString.h"

namespace quarvel::testsupport {

namespace {

// Assembles a book in memory from entries and field overrides gathered by chained calls. The entry
// methods only append to a list, and the field methods only store a value, so nothing is laid out
// until Build runs. Build derives whatever was not overridden, writes header, table of contents
// and data in that order, and patches the header fields last. The free functions produce the zlib
// pages and the framing that compressed entries carry as their data.
void AppendLE32(std::string& out, int32_t v) {
  unsigned char b[4];
  WriteLE32(b, v);
  out.append(reinterpret_cast<const char*>(b), 4);
}

// Overwrites four bytes in place, so the string keeps its length and offsets already computed stay
// valid. The field must already lie inside the string.
void PutLE32(std::string& out, size_t at, int32_t v) {
  unsigned char b[4];
  WriteLE32(b, v);
  out.replace(at, 4, reinterpret_cast<const char*>(b), 4);
}

}  // namespace

std::string ZlibCompress(std::string_view data, int level) {
  // compressBound gives the worst case, so the output fits. compress2 then replaces size with the
  // length really written, and the string is cut to it.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), level) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

std::string ZlibCompressWith(std::string_view data, int level, int strategy, size_t blockEvery) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2 failed");
  // Each flush adds bytes that deflateBound does not count, hence 64 spare bytes per block. With
  // blockEvery 0 the divisor becomes 1, which merely makes the buffer larger.
  std::string out(
      deflateBound(&z, static_cast<uLong>(data.size())) + 64 * (data.size() / std::max<size_t>(blockEvery, 1) + 1),
      '\0');
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const size_t step = blockEvery ? blockEvery : data.size();
  size_t at = 0;
  int rc = Z_OK;
  // Ten bytes with blockEvery 4 go in as 4, 4 and 2, the last with Z_FINISH. The test comes after
  // the body so that empty data still gets one Z_FINISH call and yields a complete stream.
  do {
    const size_t n = std::min(step, data.size() - at);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    z.avail_in = static_cast<uInt>(n);
    at += n;
    rc = deflate(&z, at == data.size() ? Z_FINISH : Z_FULL_FLUSH);
  } while (rc == Z_OK && at < data.size());
  // Only Z_STREAM_END proves that the stream was completed. Z_OK after Z_FINISH would mean that
  // the output space ran out.
  const bool ended = rc == Z_STREAM_END;
  out.resize(z.total_out);
  deflateEnd(&z);
  if (!ended) throw std::runtime_error("deflate failed");
  return out;
}

// 10000 bytes give pages of 4096, 4096 and 1808 bytes before compression. Empty data gives no
// pages.
std::vector<std::string> CompressPages(std::string_view data, int level) {
  std::vector<std::string> pages;
  for (size_t at = 0; at < data.size(); at += 4096) pages.push_back(ZlibCompress(data.substr(at, 4096), level));
  return pages;
}

// The count, the length and explicit sizes are written without comparing them with the pages, so a
// test can make them disagree. With three sizes the first page starts at byte 8 + 3 * 4 = 20.
std::string CompressedEntryBytes(int32_t pageCount, int32_t length, const std::vector<std::string>& pages,
                                 std::optional<std::vector<int32_t>> sizes) {
  std::string out;
  AppendLE32(out, pageCount);
  AppendLE32(out, length);
  if (sizes) {
    for (int32_t s : *sizes) AppendLE32(out, s);
  } else {
    for (const std::string& p : pages) AppendLE32(out, static_cast<int32_t>(p.size()));
  }
  for (const std::string& p : pages) out += p;
  return out;
}

RbWriter& RbWriter::Stored(std::string name, std::string data, int32_t type) {
  entries_.push_back({std::move(name), std::move(data), type, std::nullopt, std::nullopt});
  return *this;
}

// Two lengths are involved: L inside the entry is the uncompressed size, while the table of
// contents gets the size of the framed, compressed bytes.
RbWriter& RbWriter::Compressed(std::string name, std::string_view data) {
  const auto pages = CompressPages(data);
  return Raw(std::move(name),
             CompressedEntryBytes(static_cast<int32_t>(pages.size()), static_cast<int32_t>(data.size()), pages), 8);
}

// Page contents may have any size, not just 4096 bytes, and a given length replaces the total even
// when it contradicts them.
RbWriter& RbWriter::CompressedPages(std::string name, const std::vector<std::string>& pageContents,
                                    std::optional<int32_t> length) {
  std::vector<std::string> pages;
  int32_t total = 0;
  for (const std::string& c : pageContents) {
    pages.push_back(ZlibCompress(c));
    total += static_cast<int32_t>(c.size());
  }
  return Raw(std::move(name), CompressedEntryBytes(static_cast<int32_t>(pages.size()), length.value_or(total), pages),
             8);
}

RbWriter& RbWriter::Raw(std::string name, std::string data, int32_t type, std::optional<int32_t> length) {
  entries_.push_back({std::move(name), std::move(data), type, length, std::nullopt});
  return *this;
}

RbWriter& RbWriter::EntryAt(std::string name, int32_t length, int32_t offset, int32_t type) {
  entries_.push_back({std::move(name), std::string(), type, length, offset});
  return *this;
}

RbWriter& RbWriter::Info(std::string text, std::string name) { return Stored(std::move(name), std::move(text), 2); }

RbWriter& RbWriter::Magic(std::string sixBytes) {
  magic_ = std::move(sixBytes);
  return *this;
}
RbWriter& RbWriter::TocOffsetField(int32_t value) {
  tocOffset_ = value;
  return *this;
}
RbWriter& RbWriter::FileSizeField(int32_t value) {
  fileSize_ = value;
  return *this;
}
RbWriter& RbWriter::EntryCountField(int32_t value) {
  entryCount_ = value;
  return *this;
}

// The year goes low byte first: 2001 is 0x07D1 and is stored as D1 07.
RbWriter& RbWriter::Date(int year, int month, int day) {
  date_ = {static_cast<unsigned char>(year & 0xFF), static_cast<unsigned char>((year >> 8) & 0xFF),
           static_cast<unsigned char>(month), static_cast<unsigned char>(day)};
  return *this;
}

RbWriter& RbWriter::Signature(std::string fourBytes) {
  signature_ = std::move(fourBytes);
  return *this;
}

std::string RbWriter::Build() const {
  std::string book(kHeaderSize, '\0');
  book.replace(0, std::min<size_t>(magic_.size(), 6), magic_.substr(0, 6));
  const int32_t tocAt = kHeaderSize;
  // The space follows the entries really added, not an overridden count, so that override changes
  // one field and moves nothing. Two entries take 4 + 88 = 92 bytes, which puts the data at 296 +
  // 92 = 388.
  const size_t tocSize = 4 + 44 * entries_.size();
  std::string toc;
  AppendLE32(toc, entryCount_.value_or(static_cast<int32_t>(entries_.size())));
  std::string data;
  const size_t dataAt = static_cast<size_t>(tocAt) + tocSize;
  for (const Entry& e : entries_) {
    std::string name = e.name.substr(0, 32);
    name.resize(32, '\0');
    toc += name;
    // Without an override the offset is where this entry's data is about to be appended. After a
    // first entry of 5 bytes in a two-entry book, the second gets 388 + 5 = 393.
    int32_t offset = e.offset.value_or(static_cast<int32_t>(dataAt + data.size()));
    AppendLE32(toc, e.length.value_or(static_cast<int32_t>(e.data.size())));
    AppendLE32(toc, offset);
    AppendLE32(toc, e.type);
    if (!e.offset) data += e.data;
  }
  book += toc;
  book += data;
  book.replace(0x06, std::min<size_t>(signature_.size(), 4), signature_.substr(0, 4));
  if (date_) book.replace(0x0E, 4, reinterpret_cast<const char*>(date_->data()), 4);
  PutLE32(book, 0x18, tocOffset_.value_or(tocAt));
  // The default size is read after the table and data were appended, and the patches before it
  // replace bytes one for one, so it is the final length.
  PutLE32(book, 0x1C, fileSize_.value_or(static_cast<int32_t>(book.size())));
  return book;
}

void RbWriter::Save(const std::filesystem::path& path) const {
  // Build runs before the stream truncates the target, so an exception from it leaves an existing
  // file as it was.
  const std::string bytes = Build();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

RbWriter SharedDataBook(int32_t entries, int32_t pages, bool damaged, bool index) {
  const std::string page = ZlibCompress(std::string(2048, 'a') + std::string(2048, 'b'));
  std::vector<std::string> all(static_cast<size_t>(pages), page);
  // The size table is made from these strings, so it stays consistent and only the page's content
  // is bad. A single-page book stays intact.
  if (damaged && pages >= 2) all[1] = "not zlib";
  const std::string data = CompressedEntryBytes(pages, pages * 4096, all);
  const std::string suffix = index ? ".hidx" : ".html";
  RbWriter book;
  book.Stored("a.txt", "hello").Raw("p1" + suffix, data, 8);
  // The extra 1 counts "a.txt". For three entries this is 296 + 4 + 44 * 4 + 5 = 481, where p1's
  // data begins.
  const int32_t at = RbWriter::DataStart(entries + 1) + 5;  // after "hello"
  for (int32_t k = 2; k <= entries; ++k)
    book.EntryAt("p" + std::to_string(k) + suffix, static_cast<int32_t>(data.size()), at, 8);
  return book;
}

}  // namespace quarvel::testsupport
