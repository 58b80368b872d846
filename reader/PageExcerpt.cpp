// SPDX-License-Identifier: MIT
#include "reader/PageExcerpt.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "reader/PagedEntry.h"
#include "reader/detail/PageInflate.h"

namespace quarvel {

namespace {

constexpr std::string_view kParagraphEnd = "</P>";
constexpr std::string_view kRule = "<hr size=\"1\">";

// "</P>" with a lower-case p as well; only the letter has a case.
bool IsParagraphEnd(const unsigned char* p) {
  return p[0] == kParagraphEnd[0] && p[1] == kParagraphEnd[1] && (p[2] == 'P' || p[2] == 'p') &&
         p[3] == kParagraphEnd[3];
}

}  // namespace

std::string PageExcerpt(FileStream& book, const rb::TocEntry& entry, int32_t pos,
                        const std::function<void(int32_t pageCount)>& headerRead) {
  const PagedEntry paged = ReadPagedEntry(book, entry.offset, rb::kMaxEntryPages);
  std::vector<int64_t> starts(static_cast<size_t>(paged.pageCount) + 1);
  ReadPageStarts(book, paged, starts);
  if (headerRead) headerRead(paged.pageCount);
  if (pos < 0 || pos >= paged.length)
    throw EIndexError("position " + std::to_string(pos) + " is outside the entry's " + std::to_string(paged.length) +
                      " bytes");
  std::array<unsigned char, rb::kPageSize> page;
  PageInflater inflater;
  const size_t size = inflater.InflatePage(book, paged, starts, pos / rb::kPageSize + 1, page);

  const auto from = static_cast<size_t>(pos % rb::kPageSize);
  for (size_t i = from; i < size; ++i) {
    if (i + kParagraphEnd.size() > size || !IsParagraphEnd(&page[i])) continue;
    std::string excerpt(reinterpret_cast<const char*>(&page[from]), i + kParagraphEnd.size() - from);
    // The rule goes right behind the paragraph end when it fits; a rule cut
    // short would be broken markup, so one that does not fit is left out and
    // the excerpt ends with the paragraph.
    if (excerpt.size() + kRule.size() <= kMaxExcerpt) excerpt += kRule;
    return excerpt;
  }
  return std::string(reinterpret_cast<const char*>(&page[from]), size - from);
}

}  // namespace quarvel
