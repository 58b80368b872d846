// SPDX-License-Identifier: MIT
#pragma once
// A page's markup made fit for the HTML parser before it is parsed: bounded
// so that the work and memory of a page grow no faster than its text, and
// mended where the parser would lose the author's formatting.
//
// The parser checks each attribute of an element against all before it, and
// keeps a node for every element: a page of a hundred thousand attributes on
// one element, or of a million tiny elements, would cost minutes or gigabytes
// although the page itself is small. It also stops reading a page at a fixed
// depth, losing everything after. Beyond the limits below, attributes and
// tags are dropped (the text stays).
//
// The parser ends an open B, I, U, TT, S, STRIKE, BIG or SMALL where a P
// begins, so `<B><P>text</P></B>` would lose its bold; such formatting is
// opened again inside each block it spans and after it, up to the author's
// end tag.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarvel::book {

// Attributes kept per element; real pages use a handful.
inline constexpr size_t kMaxAttributes = 64;
// Elements kept per page: far above any real page, and small enough that the
// parsed page and its output stay a few tens of megabytes.
inline constexpr size_t kMaxPageElements = 100000;
// Open elements kept one inside another, below the depth where the parser
// gives up on the rest of the page.
inline constexpr size_t kMaxNesting = 200;
// Formatting elements opened again inside a block; deeper formatting is
// rare, and the bound keeps the work per block constant.
inline constexpr size_t kMaxReopened = 8;

// Elements kept in all the pages of a book together, shared among its pages
// by their size (epub/Publication.cpp): a book of many pages each near
// kMaxPageElements would cost seconds per page.
inline constexpr size_t kMaxBookElements = 600000;

// What the bounding left out of a page.
struct MarkupCuts {
  size_t attributes = 0;  // attributes beyond kMaxAttributes on an element
  size_t elements = 0;    // tags beyond the page's share of elements
  size_t nesting = 0;     // tags opened beyond kMaxNesting
  bool Any() const { return attributes || elements || nesting; }
};

// `html` (UTF-8) with the limits applied (at most `maxElements` elements,
// up to kMaxPageElements) and the formatting carried into blocks; `cuts`
// tells what was left out. Linear in the size of `html`. Comments,
// declarations and the content of SCRIPT and STYLE pass unchanged.
//
// Besides, what the parser reads otherwise than browsers is mended: end tags
// that end no open element are left out (the parser ignores them too, at a
// cost per tag); a named reference HTML reads without its ";" ("&eacute",
// "&copy") is given one; the line break right after <PRE>, <LISTING> or
// <XMP> goes, and the content of XMP and PLAINTEXT is escaped as the text
// it is.
std::string BoundMarkup(std::string_view html, MarkupCuts& cuts, size_t maxElements = kMaxPageElements);

}  // namespace quarvel::book
