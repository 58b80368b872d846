// SPDX-License-Identifier: MIT
#include "rbwriter/BookWriter.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

#include <openssl/sha.h>

#include "base/Exceptions.h"
#include "base/TaskGroup.h"
#include "base/Text.h"
#include "base/WorkerPool.h"
#include "book/Creators.h"
#include "book/Language.h"
#include "rbwriter/PageLayout.h"
#include "reader/InfoRecord.h"

namespace quarvel::rbwriter {

namespace {

// libdeflate's level for the pages: its best lazy matching; the levels
// above search for the optimum at several times the cost.
constexpr int kDeflateLevel = 9;

void PutInt32(std::string& out, size_t at, int64_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void AppendInt32(std::string& out, int64_t value) {
  out.append(4, '\0');
  PutInt32(out, out.size() - 4, value);
}

// The zlib header of a page as the devices' inflater checks it: deflate
// with a window of 2^13 (CINFO 5), the best level, and the check bits that
// make the pair a multiple of 31.
constexpr unsigned char kPageCmf = static_cast<unsigned char>(((rb::kDeviceWindowBits - 8) << 4) | Z_DEFLATED);
constexpr unsigned char kPageFlg = [] {
  const unsigned level = 3 << 6;
  return static_cast<unsigned char>(level + (31 - (kPageCmf * 256 + level) % 31) % 31);
}();

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One page of text deflated as the devices inflate it: a zlib stream whose
// header names the 2^13 window. A page is 4096 bytes, so no match reaches
// further back than the window, whatever window the compressor keeps;
// libdeflate's best levels compress tighter than zlib's and many times
// faster, and its raw output is framed here as zlib frames it.
std::string DeflatePage(libdeflate_compressor* compressor, std::string_view page) {
  std::string out(2 + libdeflate_deflate_compress_bound(compressor, page.size()) + 4, '\0');
  out[0] = static_cast<char>(kPageCmf);
  out[1] = static_cast<char>(kPageFlg);
  const size_t size = libdeflate_deflate_compress(compressor, page.data(), page.size(), out.data() + 2, out.size() - 6);
  if (size == 0) throw EZlibError("a page could not be compressed", Z_BUF_ERROR);
  const uint32_t check = libdeflate_adler32(1, page.data(), page.size());
  for (int i = 0; i < 4; ++i) out[2 + size + i] = static_cast<char>((check >> (24 - 8 * i)) & 0xFF);
  out.resize(2 + size + 4);
  return out;
}

// The stored form of a compressed entry: page count, length, page sizes,
// pages.
std::string CompressedEntry(std::string_view content) {
  const size_t pages = (content.size() + rb::kPageSize - 1) / rb::kPageSize;
  std::vector<std::string> deflated(pages);
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(kDeflateLevel));
  if (!compressor) throw std::bad_alloc();
  for (size_t i = 0; i < pages; ++i)
    deflated[i] = DeflatePage(compressor.get(), content.substr(i * rb::kPageSize, rb::kPageSize));
  std::string out;
  AppendInt32(out, static_cast<int64_t>(pages));
  AppendInt32(out, static_cast<int64_t>(content.size()));
  for (const std::string& p : deflated) AppendInt32(out, static_cast<int64_t>(p.size()));
  for (const std::string& p : deflated) out += p;
  return out;
}

}  // namespace

std::shared_ptr<WorkerPool> PoolOf(const WriteOptions& options) {
  return options.pool ? *options.pool : WorkerPool::Shared();
}

std::string BuildBookFile(const std::vector<BookEntry>& entries, const rb::HeaderDate& date,
                          const std::shared_ptr<WorkerPool>& pool) {
  if (entries.empty() || entries.size() > static_cast<size_t>(rb::kMaxTocEntries))
    throw EOutputLimitError(
        "a book holds 1 to " + std::to_string(rb::kMaxTocEntries) + " entries, not " + std::to_string(entries.size()),
        ErrorSubject::Output);
  // Entries are compressed side by side on the pool's idle workers: most of
  // the writing's time.
  std::vector<std::string> stored(entries.size());
  std::vector<std::exception_ptr> failed(entries.size());
  {
    TaskGroup compressing(pool);
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].type & rb::kTypeCompressed)
        compressing.Run([&, i] {
          try {
            stored[i] = CompressedEntry(entries[i].content);
          } catch (...) {
            failed[i] = std::current_exception();
          }
        });
  }
  for (const std::exception_ptr& failure : failed)
    if (failure) std::rethrow_exception(failure);

  const int64_t dataStart = rb::kStandardTocOffset + rb::kTocCountSize + rb::kTocEntrySize * int64_t(entries.size());
  int64_t total = dataStart + static_cast<int64_t>(rb::kTrailerSize);
  for (size_t i = 0; i < entries.size(); ++i)
    total +=
        static_cast<int64_t>((entries[i].type & rb::kTypeCompressed) ? stored[i].size() : entries[i].content.size());
  if (total > INT32_MAX) throw EOutputLimitError("the book would be larger than 2 GiB", ErrorSubject::Output);

  std::string out(static_cast<size_t>(dataStart), '\0');
  out.reserve(static_cast<size_t>(total));
  std::memcpy(out.data() + rb::kMagicOffset, rb::kMagic.data(), rb::kMagicSize);
  std::memcpy(out.data() + rb::kSignatureOffset, rb::kSignature.data(), rb::kSignatureSize);
  out[rb::kDateYearField] = static_cast<char>(date.year & 0xFF);
  out[rb::kDateYearField + 1] = static_cast<char>((date.year >> 8) & 0xFF);
  out[rb::kDateMonthField] = static_cast<char>(date.month);
  out[rb::kDateDayField] = static_cast<char>(date.day);
  PutInt32(out, rb::kTocOffsetField, rb::kStandardTocOffset);
  PutInt32(out, rb::kFileSizeField, total);
  PutInt32(out, rb::kStandardTocOffset, static_cast<int64_t>(entries.size()));
  int64_t offset = dataStart;
  for (size_t i = 0; i < entries.size(); ++i) {
    const BookEntry& e = entries[i];
    const std::string& data = (e.type & rb::kTypeCompressed) ? stored[i] : e.content;
    const size_t at = rb::kStandardTocOffset + rb::kTocCountSize + rb::kTocEntrySize * i;
    std::memcpy(out.data() + at + rb::kEntryNameOffset, e.name.data(), std::min(e.name.size(), rb::kEntryNameSize));
    // A compressed entry's length is its stored size: the length inside
    // its data says what it inflates to.
    PutInt32(out, at + rb::kEntryLengthOffset, static_cast<int64_t>(data.size()));
    PutInt32(out, at + rb::kEntryDataOffset, offset);
    PutInt32(out, at + rb::kEntryTypeOffset, e.type);
    offset += static_cast<int64_t>(data.size());
  }
  for (size_t i = 0; i < entries.size(); ++i)
    out += (entries[i].type & rb::kTypeCompressed) ? stored[i] : entries[i].content;
  out.append(rb::kTrailerSize, rb::kTrailerByte);
  return out;
}

std::string FormatPageIndex(const PageIndex& index) {
  std::string out = "[tags " + std::to_string(index.tags.size()) + "]\n";
  for (const PageIndex::Tag& t : index.tags) out += t.text + " " + std::to_string(t.parent) + "\n";
  out += "[paragraphs " + std::to_string(index.paragraphs.size()) + "]\n";
  for (const auto& [offset, tag] : index.paragraphs) out += std::to_string(offset) + " " + std::to_string(tag) + "\n";
  out += "[names " + std::to_string(index.names.size()) + "]\n";
  for (const auto& [name, offset] : index.names) out += "\"" + name + "\" " + std::to_string(offset) + "\n";
  return out;
}

WrittenBook WriteBook(book::Book& source, const WriteOptions& options) {
  WrittenBook book;
  TextEncoder encoder(options.codePage);
  LaidOutBook laid = LayOutPages(source, options, encoder);
  book.warnings = std::move(laid.warnings);
  const book::Metadata& meta = source.Meta();

  auto line = [&](std::string& record, std::string_view key, const std::string& utf8) {
    if (utf8.empty()) return;
    std::string value = encoder.FromUtf8(CollapseSpace(utf8));
    // The record is read line by line: a value never holds a line end.
    value.erase(std::remove_if(value.begin(), value.end(), [](char c) { return c == '\n' || c == '\r'; }), value.end());
    record.append(key).append("=").append(value).append("\n");
  };
  const std::string title = options.title.empty() ? meta.title : options.title;
  const std::string author = options.author.empty() ? book::JoinCreators(meta.creators) : options.author;
  std::string isbn, identifier, genre;
  for (const book::Identifier& id : meta.identifiers)
    if (id.scheme == "isbn" && isbn.empty()) isbn = id.value;
  // The book's own identifier, when it is no ISBN, so that it comes back.
  if (!meta.identifiers.empty() && meta.identifiers.front().scheme != "isbn")
    identifier = meta.identifiers.front().Uri();
  for (const std::string& subject : meta.subjects) genre += (genre.empty() ? "" : "; ") + subject;

  // The book's own name: made from what it is made of, so that the same
  // source gives the same book.
  unsigned char digest[SHA_DIGEST_LENGTH];
  std::string identity = title + '\0' + author + '\0' + identifier + '\0' + isbn;
  for (const LaidOutPage& page : laid.pages) identity += '\0' + page.html;
  SHA1(reinterpret_cast<const unsigned char*>(identity.data()), identity.size(), digest);
  std::string url = "ebook:quarvel-";
  static const char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 10; ++i) url += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};

  std::string record;
  line(record, "COMMENT", MadeComment(title));
  record += "TYPE=2\n";
  line(record, "TITLE", title.empty() ? std::string("Untitled") : title);
  line(record, "AUTHOR", author);
  if (author.empty()) book.warnings.push_back("the source names no author; the book has no AUTHOR line");
  line(record, "URL", url);
  line(record, "GENERATOR", options.generator);
  record += "PARSE=1\nOUTPUT=1\n";
  line(record, "BODY", laid.pages.front().name + std::string(rb::kPageSuffix));
  line(record, "MENUMARK", laid.contentsName + std::string(rb::kPageSuffix));
  line(record, "PUBLISHER", meta.publisher);
  line(record, "GENRE", genre);
  // The language the code page is most written in, when the source does
  // not say: what a reader of a windows-1251 book would take it to be.
  line(record, "TITLE_LANGUAGE",
       meta.language.empty() ? book::LanguageOfCodePage(CodePageName(options.codePage)) : meta.language);
  line(record, "ISBN", isbn);
  line(record, "IDENTIFIER", identifier);
  line(record, "COPYRIGHT", meta.rights);

  std::vector<BookEntry> entries;
  entries.push_back({laid.infoName + std::string(rb::kInfoSuffix), std::move(record), rb::kTypeInfo});
  for (LaidOutPage& page : laid.pages) {
    entries.push_back({page.name + std::string(rb::kPageSuffix), std::move(page.html), rb::kTypeCompressed});
    std::string index = FormatPageIndex(page.index);
    const int32_t type = index.size() > static_cast<size_t>(rb::kPageSize) ? rb::kTypeCompressed : 0;
    entries.push_back({page.name + std::string(rb::kPageIndexSuffix), std::move(index), type});
  }
  for (auto& [name, png] : laid.pictures)
    entries.push_back({name + std::string(rb::kPictureSuffix), std::move(png), 0});
  book.pages = static_cast<int>(laid.pages.size());
  book.pictures = static_cast<int>(laid.pictures.size());
  book.changedCharacters = encoder.Changed();
  // The devices show a date of their years only.
  const bool plausible = meta.date && rb::HeaderDate{meta.date->year, meta.date->month, meta.date->day}.IsPlausible();
  const rb::HeaderDate date =
      plausible ? rb::HeaderDate{meta.date->year, meta.date->month, meta.date->day} : options.fallbackDate;
  book.bytes = BuildBookFile(entries, date, PoolOf(options));
  return book;
}

}  // namespace quarvel::rbwriter
