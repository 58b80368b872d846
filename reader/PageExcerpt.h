// SPDX-License-Identifier: MIT
#pragma once
// The paragraph excerpt of a compressed entry: the text from a position up
// to and including the end of its paragraph ("</P>", either case of the P)
// in the same page, followed by a rule. One call reads and inflates only
// the page that holds the position.

#include <cstdint>
#include <functional>
#include <string>

#include "reader/RbFormat.h"

namespace quarvel {

class FileStream;

// The longest excerpt: one page.
inline constexpr size_t kMaxExcerpt = rb::kPageSize;

// The excerpt of compressed entry `entry` of `book` from uncompressed byte
// `pos`: the page's bytes from `pos` up to and including the first "</P>"
// that begins at or after it and lies wholly in the page, then <hr size="1">
// when that still fits kMaxExcerpt bytes; without such an end, the rest of
// the page. `headerRead`, when set, hears the entry's page count once its
// header has been read, before the page is. Raises EReadError/EFormatError
// for a header that cannot be read or used (more than 100000 pages),
// EIndexError for a `pos` outside 0 .. L - 1, and what inflating the page
// raises.
std::string PageExcerpt(FileStream& book, const rb::TocEntry& entry, int32_t pos,
                        const std::function<void(int32_t pageCount)>& headerRead = {});

}  // namespace quarvel
