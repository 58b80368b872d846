// SPDX-License-Identifier: MIT
#pragma once
// What each HTML element of a page is to the conversion: how its content is
// rebuilt as XHTML (book/Xhtml.h) and whether a content document may be
// split inside it (book/Page.h). One table, so that the two never disagree.

#include <libxml/tree.h>

#include <string_view>

namespace quarvel::book {

// What an input element is, for the rebuilding.
enum class Role {
  Unwrap,   // only its content is kept (unknown elements, OBJECT, ...)
  Drop,     // left out with its content (SCRIPT, STYLE, form controls, ...)
  Flow,     // block whose content is flow: DIV, BLOCKQUOTE, CENTER, ...
  Block,    // block whose content is phrasing: P, H1..H6, PRE, ADDRESS
  Inline,   // phrasing element: B, I, SPAN, FONT, TT, ...
  Anchor,   // A
  Break,    // BR
  Wbr,      // WBR
  Image,    // IMG
  Rule,     // HR
  List,     // UL, OL, DIR, MENU
  DefList,  // DL
  Item,     // LI
  Term,     // DT
  Desc,     // DD
  Table,    // TABLE
  Section,  // THEAD, TBODY, TFOOT
  Row,      // TR
  Cell,     // TD, TH
  Caption,  // CAPTION
};

struct ElementRule {
  const char* in;
  Role role;
  const char* out;  // the element written when it keeps its kind
  const char* cls;  // the class that stands for it when it is written as a span or div
};

// Elements nested deeper than this below the body are flattened to their
// text in the content document.
inline constexpr int kMaxDepth = 128;

// The rule for the element `name` (lower case, as the HTML parser gives it);
// an unknown element is unwrapped.
const ElementRule& RuleFor(std::string_view name);

// A role whose element stands as a block of its own.
bool IsBlockRole(Role r);

// A text node (or CDATA section) of nothing but blanks, tabs, line breaks and
// form feeds; false for anything else, or null.
bool IsBlankText(xmlNodePtr n);

}  // namespace quarvel::book
