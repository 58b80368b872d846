// SPDX-License-Identifier: MIT
// Trbfile: the page excerpt (ExtractOffset).
//
// The excerpt's rule is reader/PageExcerpt's; the reader keeps the result in
// its buffer. It opens the book itself and leaves random access (FOpen)
// alone.

#include <algorithm>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "reader/PageExcerpt.h"
#include "reader/rbfile.h"

namespace quarvel {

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
    const std::string excerpt = PageExcerpt(*book, entry, pos, [this](int32_t pages) {
      progressPos_ = 0;
      progressMax_ = pages;
      // From here on a failure leaves the buffer empty rather than holding
      // an earlier excerpt a caller could take for this one.
      excerpt_.fill(0);
    });
    std::copy(excerpt.begin(), excerpt.end(), excerpt_.begin());
  } catch (EQuarvelError& e) {
    e.SetContext({"Cannot take an excerpt of", filename_, index, entry.name});
    throw;
  }
}

}  // namespace quarvel
