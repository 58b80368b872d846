// SPDX-License-Identifier: MIT
// Trbfile: the page excerpt (ExtractOffset).
//
// One call, one page: the excerpt never looks past the page that holds pos,
// so a caller gets a paragraph's text at the cost of a single inflated page.
// It opens the book itself and leaves random access (FOpen) alone.

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "reader/PagedEntry.h"
#include "reader/detail/PageInflate.h"
#include "reader/rbfile.h"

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

void Trbfile::ExtractOffset(int32_t index, int32_t pos) {
  if (nfiles_ == 0) GetTocContent();
  if (nfiles_ <= 0) return;
  auto book = TryOpenBook();
  if (!book) return;
  const rb::TocEntry entry = EntryFor(index);
  try {
    book->Seek(entry.offset);
    // A stored entry has no pages: no excerpt, and nothing changes.
    if (entry.type != rb::kTypeCompressed) return;
    const PagedEntry paged = ReadPagedEntry(*book, entry.offset, rb::kMaxEntryPages);
    std::vector<int64_t> starts(static_cast<size_t>(paged.pageCount) + 1);
    ReadPageStarts(*book, paged, starts);
    progressPos_ = 0;
    progressMax_ = paged.pageCount;

    // From here on a failure leaves the buffer empty rather than holding an
    // earlier excerpt a caller could take for this one.
    excerpt_.fill(0);
    if (pos < 0 || pos >= paged.length)
      throw EIndexError("position " + std::to_string(pos) + " is outside the entry's " + std::to_string(paged.length) +
                        " bytes");
    std::array<unsigned char, rb::kPageSize> page;
    PageInflater inflater;
    const size_t size = inflater.InflatePage(*book, paged, starts, pos / rb::kPageSize + 1, page);

    const auto from = static_cast<size_t>(pos % rb::kPageSize);
    for (size_t i = from; i < size; ++i) {
      const size_t q = i - from;
      excerpt_[q] = page[i];
      if (i + kParagraphEnd.size() > size || !IsParagraphEnd(&page[i])) continue;
      std::copy_n(&page[i + 1], kParagraphEnd.size() - 1, &excerpt_[q + 1]);
      // The rule goes right behind the paragraph end when it fits; a rule cut
      // short would be broken markup, so one that does not fit is left out
      // and the excerpt ends with the paragraph.
      const size_t ruleAt = q + kParagraphEnd.size();
      if (ruleAt + kRule.size() <= excerpt_.size()) std::copy(kRule.begin(), kRule.end(), &excerpt_[ruleAt]);
      break;
    }
  } catch (EQuarvelError& e) {
    e.SetContext({"Cannot take an excerpt of", filename_, index, entry.name});
    throw;
  }
}

}  // namespace quarvel
