// SPDX-License-Identifier: MIT
#include "book/Words.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "base/Text.h"
#include "book/Encoding.h"
#include "book/Page.h"

namespace quarvel::book {

namespace {

// Elements whose ends part words: text on both sides of one is two words,
// where the text of <B>wo</B>rd is one.
constexpr std::string_view kBreakingElements[] = {
    "address", "article", "blockquote", "br",    "caption", "center", "dd",  "div",   "dl", "dt",     "h1",
    "h2",      "h3",      "h4",         "h5",    "h6",      "hr",     "img", "li",    "ol", "option", "p",
    "pre",     "section", "table",      "tbody", "td",      "tfoot",  "th",  "thead", "tr", "ul",
};
// Elements whose text is not the book's to read.
constexpr std::string_view kSilentElements[] = {"head", "noscript", "script", "style", "title"};

template <typename Names>
bool Among(std::string_view name, const Names& names) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Accepts null, which the climb in Words may pass once it runs out of parents.
bool Breaks(xmlNodePtr n) { return n && n->type == XML_ELEMENT_NODE && Among(NameOf(n), kBreakingElements); }

}  // namespace

std::string TrimWords(std::string words, size_t most) {
  if (words.size() <= most) return words;
  size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(words[cut]) & 0xC0) == 0x80) --cut;
  // Searching from the cut itself keeps a word that ends right at the limit: "one two" cut to 3
  // gives "one". A blank at position 0 is ignored, as cutting there would leave nothing.
  const size_t blank = words.rfind(' ', cut);
  words.resize(blank != std::string::npos && blank > 0 ? blank : cut);
  return words;
}

std::string Words(xmlNodePtr root, size_t most) {
  std::string text;
  xmlNodePtr n = root;
  // Counts raw bytes, so a page with much white space can give fewer than `most` after collapsing.
  while (n && text.size() < most) {
    const bool element = n->type == XML_ELEMENT_NODE;
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
      text += reinterpret_cast<const char*>(n->content);
    if (Breaks(n)) text += ' ';
    // Silent elements are stepped over whole, yet the walk goes on with what follows them.
    if (element && n->children && !Among(NameOf(n), kSilentElements)) {
      n = n->children;
      continue;
    }
    while (n && n != root && !n->next) {
      n = n->parent;
      // The end of a block parts words as its start does: "<p>a</p>b" gives "a b".
      if (Breaks(n)) text += ' ';
    }
    // Stopping at the root keeps its siblings out.
    if (!n || n == root) break;
    n = n->next;
  }
  // Trimming comes last, since the last text added may overshoot the limit.
  return TrimWords(CollapseSpace(XmlText(text, true)), most);
}

}  // namespace quarvel::book
