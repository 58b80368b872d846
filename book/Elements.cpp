// SPDX-License-Identifier: MIT
#include "book/Elements.h"

#include <unordered_map>

namespace quarvel::book {

namespace {

// Classifies HTML elements by name, through one constant table that RuleFor indexes by name on its
// first call and then only reads. IsBlockRole sorts the roles found there into block and
// non-block, and IsBlankText, which needs no table, tests a single text node. A row's two roles
// are independent: "form" is Flow in XHTML but Drop on the devices, "area" the reverse kind of
// case, Drop and Transparent. The third field is empty exactly where the role is Unwrap or Drop.
// Fields are positional, so swapping two neighbouring strings still compiles; an absent one is "",
// never null.
constexpr ElementRule kRules[] = {
    {"a", Role::Anchor, "a", "", DeviceRole::Anchor, "A"},
    {"abbr", Role::Inline, "abbr", "", DeviceRole::Transparent, ""},
    {"acronym", Role::Inline, "abbr", "", DeviceRole::Transparent, ""},
    {"address", Role::Block, "address", "i", DeviceRole::Transparent, ""},
    {"annotation", Role::Unwrap, "", "", DeviceRole::Drop, ""},
    {"annotation-xml", Role::Unwrap, "", "", DeviceRole::Drop, ""},
    {"applet", Role::Unwrap, "", "", DeviceRole::Transparent, ""},
    {"area", Role::Drop, "", "", DeviceRole::Transparent, ""},
    {"article", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"aside", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"audio", Role::Unwrap, "", "", DeviceRole::Drop, ""},
    {"b", Role::Inline, "b", "b", DeviceRole::Inline, "B"},
    {"base", Role::Drop, "", "", DeviceRole::Transparent, ""},
    {"basefont", Role::Drop, "", "", DeviceRole::Transparent, ""},
    {"bdo", Role::Inline, "bdo", "", DeviceRole::Transparent, ""},
    {"big", Role::Inline, "span", "big", DeviceRole::Inline, "BIG"},
    {"blink", Role::Inline, "span", "", DeviceRole::Transparent, ""},
    {"blockquote", Role::Flow, "blockquote", "bq", DeviceRole::Block, "BLOCKQUOTE"},
    {"body", Role::Unwrap, "", "", DeviceRole::Transparent, ""},
    {"br", Role::Break, "br", "", DeviceRole::Break, ""},
    {"button", Role::Inline, "span", "", DeviceRole::Drop, ""},
    {"canvas", Role::Unwrap, "", "", DeviceRole::Drop, ""},
    {"caption", Role::Caption, "caption", "b", DeviceRole::Transparent, ""},
    {"center", Role::Flow, "div", "center", DeviceRole::Block, "CENTER"},
    {"cite", Role::Inline, "cite", "i", DeviceRole::Inline, "I"},
    {"code", Role::Inline, "code", "tt", DeviceRole::Inline, "CODE"},
    {"col", Role::Drop, "", "", DeviceRole::Transparent, ""},
    {"colgroup", Role::Drop, "", "", DeviceRole::Transparent, ""},
    {"dd", Role::Desc, "dd", "dd", DeviceRole::Item, "DD"},
    {"del", Role::Inline, "del", "strike", DeviceRole::Transparent, ""},
    {"dfn", Role::Inline, "dfn", "i", DeviceRole::Inline, "I"},
    {"dir", Role::List, "ul", "", DeviceRole::Transparent, ""},
    {"div", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"dl", Role::DefList, "dl", "", DeviceRole::List, "DL"},
    {"dt", Role::Term, "dt", "b", DeviceRole::Item, "DT"},
    {"em", Role::Inline, "em", "i", DeviceRole::Inline, "I"},
    {"embed", Role::Unwrap, "", "", DeviceRole::Drop, ""},
    {"fieldset", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"figcaption", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"figure", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"font", Role::Inline, "span", "", DeviceRole::Transparent, ""},
    {"footer", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"form", Role::Flow, "div", "", DeviceRole::Drop, ""},
    {"frame", Role::Drop, "", "", DeviceRole::Transparent, ""},
    {"frameset", Role::Unwrap, "", "", DeviceRole::Transparent, ""},
    {"h1", Role::Block, "h1", "h1", DeviceRole::Heading, "H1"},
    {"h2", Role::Block, "h2", "h2", DeviceRole::Heading, "H2"},
    {"h3", Role::Block, "h3", "h3", DeviceRole::Heading, "H3"},
    {"h4", Role::Block, "h4", "h4", DeviceRole::Heading, "H4"},
    {"h5", Role::Block, "h5", "h5", DeviceRole::Heading, "H5"},
    {"h6", Role::Block, "h6", "h6", DeviceRole::Heading, "H6"},
    {"head", Role::Drop, "", "", DeviceRole::Drop, ""},
    {"header", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"hr", Role::Rule, "hr", "", DeviceRole::Rule, ""},
    {"html", Role::Unwrap, "", "", DeviceRole::Transparent, ""},
    {"i", Role::Inline, "i", "i", DeviceRole::Inline, "I"},
    {"iframe", Role::Drop, "", "", DeviceRole::Drop, ""},
    {"ilayer", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"img", Role::Image, "img", "", DeviceRole::Image, ""},
    {"input", Role::Drop, "", "", DeviceRole::Drop, ""},
    {"ins", Role::Inline, "ins", "u", DeviceRole::Inline, "U"},
    {"isindex", Role::Drop, "", "", DeviceRole::Transparent, ""},
    {"kbd", Role::Inline, "kbd", "tt", DeviceRole::Inline, "TT"},
    {"keygen", Role::Unwrap, "", "", DeviceRole::Transparent, ""},
    {"label", Role::Inline, "span", "", DeviceRole::Transparent, ""},
    {"layer", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"legend", Role::Block, "p", "b", DeviceRole::Transparent, ""},
    {"li", Role::Item, "li", "", DeviceRole::Item, "LI"},
    {"link", Role::Drop, "", "", DeviceRole::Transparent, ""},
    {"listing", Role::Block, "pre", "pre", DeviceRole::Transparent, ""},
    {"main", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"map", Role::Unwrap, "", "", DeviceRole::Drop, ""},
    {"mark", Role::Inline, "span", "", DeviceRole::Transparent, ""},
    {"marquee", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"math", Role::Unwrap, "", "", DeviceRole::Math, ""},
    {"menu", Role::List, "ul", "", DeviceRole::Transparent, ""},
    {"meta", Role::Drop, "", "", DeviceRole::Transparent, ""},
    {"multicol", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"nav", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"nobr", Role::Inline, "span", "nobr", DeviceRole::Transparent, ""},
    {"noembed", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"noframes", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"noscript", Role::Flow, "div", "", DeviceRole::Drop, ""},
    {"object", Role::Unwrap, "", "", DeviceRole::Drop, ""},
    {"ol", Role::List, "ol", "", DeviceRole::List, "OL"},
    {"optgroup", Role::Drop, "", "", DeviceRole::Transparent, ""},
    {"option", Role::Drop, "", "", DeviceRole::Transparent, ""},
    {"p", Role::Block, "p", "p", DeviceRole::Paragraph, "P"},
    {"param", Role::Unwrap, "", "", DeviceRole::Transparent, ""},
    {"plaintext", Role::Block, "pre", "pre", DeviceRole::Transparent, ""},
    {"pre", Role::Block, "pre", "pre", DeviceRole::Pre, "PRE"},
    {"q", Role::Inline, "q", "", DeviceRole::Transparent, ""},
    {"s", Role::Inline, "s", "strike", DeviceRole::Transparent, ""},
    {"samp", Role::Inline, "samp", "tt", DeviceRole::Inline, "TT"},
    {"script", Role::Drop, "", "", DeviceRole::Drop, ""},
    {"section", Role::Flow, "div", "", DeviceRole::Transparent, ""},
    {"select", Role::Drop, "", "", DeviceRole::Drop, ""},
    {"small", Role::Inline, "small", "small", DeviceRole::Inline, "SMALL"},
    {"source", Role::Unwrap, "", "", DeviceRole::Transparent, ""},
    {"spacer", Role::Unwrap, "", "", DeviceRole::Transparent, ""},
    {"span", Role::Inline, "span", "", DeviceRole::Transparent, ""},
    {"strike", Role::Inline, "span", "strike", DeviceRole::Transparent, ""},
    {"strong", Role::Inline, "strong", "b", DeviceRole::Inline, "B"},
    {"style", Role::Drop, "", "", DeviceRole::Drop, ""},
    {"sub", Role::Inline, "sub", "sub", DeviceRole::Inline, "SUB"},
    {"sup", Role::Inline, "sup", "sup", DeviceRole::Inline, "SUP"},
    {"svg", Role::Unwrap, "", "", DeviceRole::Svg, ""},
    {"table", Role::Table, "table", "", DeviceRole::Table, ""},
    {"tbody", Role::Section, "tbody", "", DeviceRole::Transparent, ""},
    {"td", Role::Cell, "td", "", DeviceRole::Transparent, ""},
    {"template", Role::Unwrap, "", "", DeviceRole::Drop, ""},
    {"textarea", Role::Drop, "", "", DeviceRole::Drop, ""},
    {"tfoot", Role::Section, "tfoot", "", DeviceRole::Transparent, ""},
    {"th", Role::Cell, "th", "b", DeviceRole::Transparent, ""},
    {"thead", Role::Section, "thead", "", DeviceRole::Transparent, ""},
    {"time", Role::Inline, "span", "", DeviceRole::Transparent, ""},
    {"title", Role::Drop, "", "", DeviceRole::Drop, ""},
    {"tr", Role::Row, "tr", "", DeviceRole::Transparent, ""},
    {"track", Role::Unwrap, "", "", DeviceRole::Transparent, ""},
    {"tt", Role::Inline, "span", "tt", DeviceRole::Inline, "TT"},
    {"u", Role::Inline, "span", "u", DeviceRole::Inline, "U"},
    {"ul", Role::List, "ul", "", DeviceRole::List, "UL"},
    {"var", Role::Inline, "var", "i", DeviceRole::Inline, "I"},
    {"video", Role::Unwrap, "", "", DeviceRole::Drop, ""},
    {"wbr", Role::Wbr, "wbr", "", DeviceRole::Transparent, ""},
    {"xmp", Role::Block, "pre", "pre", DeviceRole::Transparent, ""},
};

// Stands apart from the table because its empty name is no element's: it is what a failed lookup
// returns. Unwrap and Transparent together mean that an unfamiliar tag costs a page only the tag,
// while its content is kept in both outputs.
constexpr ElementRule kUnknown = {"", Role::Unwrap, "", "", DeviceRole::Transparent, ""};

}  // namespace

// Matches the name exactly, with no case folding and no prefix removal, so the caller must pass it
// in lower case. "script" finds its Drop rule, but "SCRIPT" would miss, get the unknown rule and
// have its content kept. The reference returned points at constant static data, so callers may
// hold it for as long as the program runs and compare or copy it freely.
const ElementRule& RuleFor(std::string_view name) {
  // A local static is initialised once even when several threads make the first call together; the
  // others wait for it. Later calls only look up through a pointer to const, so they need no lock.
  static const auto* table = [] {
    // Allocated and deliberately never deleted: with no destructor run at exit, a lookup made
    // while other static objects are being destroyed still finds the map whole. The keys are views
    // and the values pointers, so no rule or name is copied.
    auto* t = new std::unordered_map<std::string_view, const ElementRule*>;
    // Binding by reference matters here: the address stored must be that of the row in the static
    // array, since the address of a loop copy would dangle after each turn. The key views the
    // row's string literal, which lives as long. emplace keeps the first entry for a key, so a
    // second row with the same name would be ignored without any error.
    for (const ElementRule& r : kRules) t->emplace(r.in, &r);
    return t;
  }();
  const auto it = table->find(name);
  // Both branches are lvalues of the same const type, so the conditional yields the row itself and
  // not a temporary; a branch returning a value would leave the caller with a dangling reference.
  return it == table->end() ? kUnknown : *it->second;
}

// Judges the XHTML role alone, not the device role: "noscript" is Flow and so counts as a block
// although the devices drop it, and "svg" is Unwrap and so does not.
bool IsBlockRole(Role r) {
  switch (r) {
    case Role::Flow:
    case Role::Block:
    case Role::Rule:
    case Role::List:
    case Role::DefList:
    case Role::Item:
    case Role::Term:
    case Role::Desc:
    case Role::Table:
    // Table parts count as blocks too, down to the single cell, as do list items, terms and
    // descriptions, not just the elements that contain them.
    case Role::Section:
    case Role::Row:
    case Role::Cell:
    case Role::Caption:
      return true;
    // Unwrap, Drop, Inline, Anchor, Break, Wbr and Image end here. A role added to the enum also
    // lands here, with no compiler warning because of the default, so a new block role must be
    // listed above.
    default:
      return false;
  }
}

// Looks at this one node only, neither its siblings nor its children: an element that holds
// nothing but blanks gives false, as does a comment or an entity reference.
bool IsBlankText(xmlNodePtr n) {
  // The null test must come first, as the type is read through the pointer.
  if (!n || (n->type != XML_TEXT_NODE && n->type != XML_CDATA_SECTION_NODE)) return false;
  // A null content pointer ends the loop at once, as an empty string does, so a text node without
  // characters counts as blank. Content is UTF-8, where a no-break space is the bytes C2 A0: C2 is
  // none of the five characters, so such a node is not blank. "\n  " runs to its end and gives
  // true; "\n x" stops at the x.
  for (const xmlChar* c = n->content; c && *c; ++c)
    if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r' && *c != '\f') return false;
  return true;
}

}  // namespace quarvel::book
