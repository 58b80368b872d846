// SPDX-License-Identifier: MIT
#pragma once
// What each HTML element of a page is to the writers: how its content is
// rebuilt as XHTML (book/Xhtml.h), whether a content document may be split
// inside it (book/Page.h), and what it becomes on the devices' pages (the RB
// writer, rbwriter/PageLayout.h). One table, so that they never disagree
// about an element.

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

// What an input element is on the devices' pages, which know a few tags.
enum class DeviceRole {
  Drop,         // left out with its content
  Transparent,  // only its content is kept (a DIV's text reads as a paragraph)
  Heading,      // H1 .. H6
  Paragraph,    // P
  Block,        // BLOCKQUOTE, CENTER
  List,         // UL, OL, DL
  Item,         // LI, DT, DD
  Inline,       // B, I, U, BIG, SMALL, SUB, SUP, TT, CODE
  Anchor,       // A
  Break,        // BR
  Rule,         // HR
  Image,        // IMG
  Svg,          // an SVG drawing: the picture its image shows
  Table,        // written as one paragraph per row
  Pre,          // PRE
  Math,         // a MathML formula, written as its text once
};

struct ElementRule {
  const char* in;
  Role role;
  const char* out;  // the element written when it keeps its kind
  const char* cls;  // the class that stands for it when it is written as a span or div
  DeviceRole device;
  const char* deviceTag;  // the devices' tag it becomes, where it keeps its kind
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
