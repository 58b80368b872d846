// SPDX-License-Identifier: MIT
#include "reader/detail/PageInflate.h"

#include <algorithm>
#include <string>

#include "base/Exceptions.h"
#include "base/FileStream.h"

namespace quarvel {

namespace {

// Both the size of `input_` and the cap on one read into it, so a refill cannot overrun the
// buffer.
constexpr size_t kReadAhead = 65536;

[[noreturn]] void ThrowZlib(int code, const char* message) {
  std::string text = "zlib error " + std::to_string(code);
  if (message) text += std::string(": ") + message;
  throw EZlibError(text, code);
}

}  // namespace

PageInflater::PageInflater() : input_(kReadAhead) {}

PageInflater::Result PageInflater::Inflate(FileStream& book, int64_t start, int64_t compressedSize, unsigned char* out,
                                           size_t capacity) {
  Result result;
  // Returns before the seek, so asking for no bytes raises nothing, even for a bad `start`.
  if (capacity == 0) return result;
  book.Seek(start);
  // A negative size becomes 0 and meets the "cut short" check below; left negative, it would turn
  // into a huge `size_t` read length.
  int64_t remaining = std::max<int64_t>(compressedSize, 0);
  const ZlibInflater::Outcome outcome = inflater_.Run(
      [&]() -> std::span<const unsigned char> {
        if (remaining == 0) throw EReadError("page data cut short");
        const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kReadAhead));
        // A read may give less than asked, so only `got` is counted. With full reads, a page of
        // 150000 bytes is taken as 65536, 65536 and 18928.
        const size_t got = book.Read(input_.data(), want);
        if (got == 0) throw EReadError::ReadBeyondEnd();
        remaining -= static_cast<int64_t>(got);
        return {input_.data(), got};
      },
      out, capacity);
  if (outcome.Failed()) ThrowZlib(outcome.error, outcome.message);
  result.size = outcome.out;
  result.streamEnded = outcome.ended;
  return result;
}

size_t PageInflater::InflatePage(FileStream& book, const PagedEntry& entry, std::span<const int64_t> starts, int32_t k,
                                 std::array<unsigned char, rb::kPageSize>& out) {
  // Page k needs both `starts[k - 1]` and `starts[k]`, so 3 pages take 4 values.
  if (k < 1 || k > entry.pageCount || static_cast<size_t>(k) >= starts.size())
    throw EFormatError("page " + std::to_string(k) + " is beyond the entry's " + std::to_string(entry.pageCount) +
                       " pages");
  const int32_t want = entry.PageContentSize(k);
  if (want == 0) return 0;
  // With `starts` {0, 1000, 1800}, page 2 is the 800 bytes from `firstPage` + 1000.
  const int64_t compressed = starts[static_cast<size_t>(k)] - starts[static_cast<size_t>(k - 1)];
  if (compressed < 0) throw EFormatError("page " + std::to_string(k) + " has a negative compressed size");
  const Result result = Inflate(book, entry.firstPage + starts[static_cast<size_t>(k - 1)], compressed, out.data(),
                                static_cast<size_t>(want));
  // Reached when the stream ends early; input that runs out first has already raised inside
  // `Inflate`.
  if (result.size < static_cast<size_t>(want))
    throw EReadError("page " + std::to_string(k) + " ends after " + std::to_string(result.size) + " of " +
                     std::to_string(want) + " bytes");
  return result.size;
}

}  // namespace quarvel
