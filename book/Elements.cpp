// SPDX-License-Identifier: MIT
#include "book/Elements.h"

#include <unordered_map>

namespace quarvel::book {

namespace {

constexpr ElementRule kRules[] = {
    {"a", Role::Anchor, "a", ""},
    {"abbr", Role::Inline, "abbr", ""},
    {"acronym", Role::Inline, "abbr", ""},
    {"address", Role::Block, "address", "i"},
    {"applet", Role::Unwrap, "", ""},
    {"area", Role::Drop, "", ""},
    {"article", Role::Flow, "div", ""},
    {"aside", Role::Flow, "div", ""},
    {"audio", Role::Unwrap, "", ""},
    {"b", Role::Inline, "b", "b"},
    {"base", Role::Drop, "", ""},
    {"basefont", Role::Drop, "", ""},
    {"bdo", Role::Inline, "bdo", ""},
    {"big", Role::Inline, "span", "big"},
    {"blink", Role::Inline, "span", ""},
    {"blockquote", Role::Flow, "blockquote", "bq"},
    {"body", Role::Unwrap, "", ""},
    {"br", Role::Break, "br", ""},
    {"button", Role::Inline, "span", ""},
    {"canvas", Role::Unwrap, "", ""},
    {"caption", Role::Caption, "caption", "b"},
    {"center", Role::Flow, "div", "center"},
    {"cite", Role::Inline, "cite", "i"},
    {"code", Role::Inline, "code", "tt"},
    {"col", Role::Drop, "", ""},
    {"colgroup", Role::Drop, "", ""},
    {"dd", Role::Desc, "dd", "dd"},
    {"del", Role::Inline, "del", "strike"},
    {"dfn", Role::Inline, "dfn", "i"},
    {"dir", Role::List, "ul", ""},
    {"div", Role::Flow, "div", ""},
    {"dl", Role::DefList, "dl", ""},
    {"dt", Role::Term, "dt", "b"},
    {"em", Role::Inline, "em", "i"},
    {"embed", Role::Unwrap, "", ""},
    {"fieldset", Role::Flow, "div", ""},
    {"figcaption", Role::Flow, "div", ""},
    {"figure", Role::Flow, "div", ""},
    {"font", Role::Inline, "span", ""},
    {"footer", Role::Flow, "div", ""},
    {"form", Role::Flow, "div", ""},
    {"frame", Role::Drop, "", ""},
    {"frameset", Role::Unwrap, "", ""},
    {"h1", Role::Block, "h1", "h1"},
    {"h2", Role::Block, "h2", "h2"},
    {"h3", Role::Block, "h3", "h3"},
    {"h4", Role::Block, "h4", "h4"},
    {"h5", Role::Block, "h5", "h5"},
    {"h6", Role::Block, "h6", "h6"},
    {"head", Role::Drop, "", ""},
    {"header", Role::Flow, "div", ""},
    {"hr", Role::Rule, "hr", ""},
    {"html", Role::Unwrap, "", ""},
    {"i", Role::Inline, "i", "i"},
    {"iframe", Role::Drop, "", ""},
    {"ilayer", Role::Flow, "div", ""},
    {"img", Role::Image, "img", ""},
    {"input", Role::Drop, "", ""},
    {"ins", Role::Inline, "ins", "u"},
    {"isindex", Role::Drop, "", ""},
    {"kbd", Role::Inline, "kbd", "tt"},
    {"keygen", Role::Unwrap, "", ""},
    {"label", Role::Inline, "span", ""},
    {"layer", Role::Flow, "div", ""},
    {"legend", Role::Block, "p", "b"},
    {"li", Role::Item, "li", ""},
    {"link", Role::Drop, "", ""},
    {"listing", Role::Block, "pre", "pre"},
    {"main", Role::Flow, "div", ""},
    {"map", Role::Unwrap, "", ""},
    {"mark", Role::Inline, "span", ""},
    {"marquee", Role::Flow, "div", ""},
    {"menu", Role::List, "ul", ""},
    {"meta", Role::Drop, "", ""},
    {"multicol", Role::Flow, "div", ""},
    {"nav", Role::Flow, "div", ""},
    {"nobr", Role::Inline, "span", "nobr"},
    {"noembed", Role::Flow, "div", ""},
    {"noframes", Role::Flow, "div", ""},
    {"noscript", Role::Flow, "div", ""},
    {"object", Role::Unwrap, "", ""},
    {"ol", Role::List, "ol", ""},
    {"optgroup", Role::Drop, "", ""},
    {"option", Role::Drop, "", ""},
    {"p", Role::Block, "p", "p"},
    {"param", Role::Unwrap, "", ""},
    {"plaintext", Role::Block, "pre", "pre"},
    {"pre", Role::Block, "pre", "pre"},
    {"q", Role::Inline, "q", ""},
    {"s", Role::Inline, "s", "strike"},
    {"samp", Role::Inline, "samp", "tt"},
    {"script", Role::Drop, "", ""},
    {"section", Role::Flow, "div", ""},
    {"select", Role::Drop, "", ""},
    {"small", Role::Inline, "small", "small"},
    {"source", Role::Unwrap, "", ""},
    {"spacer", Role::Unwrap, "", ""},
    {"span", Role::Inline, "span", ""},
    {"strike", Role::Inline, "span", "strike"},
    {"strong", Role::Inline, "strong", "b"},
    {"style", Role::Drop, "", ""},
    {"sub", Role::Inline, "sub", "sub"},
    {"sup", Role::Inline, "sup", "sup"},
    {"svg", Role::Unwrap, "", ""},
    {"table", Role::Table, "table", ""},
    {"tbody", Role::Section, "tbody", ""},
    {"td", Role::Cell, "td", ""},
    {"textarea", Role::Drop, "", ""},
    {"tfoot", Role::Section, "tfoot", ""},
    {"th", Role::Cell, "th", "b"},
    {"thead", Role::Section, "thead", ""},
    {"time", Role::Inline, "span", ""},
    {"title", Role::Drop, "", ""},
    {"tr", Role::Row, "tr", ""},
    {"track", Role::Unwrap, "", ""},
    {"tt", Role::Inline, "span", "tt"},
    {"u", Role::Inline, "span", "u"},
    {"ul", Role::List, "ul", ""},
    {"var", Role::Inline, "var", "i"},
    {"video", Role::Unwrap, "", ""},
    {"wbr", Role::Wbr, "wbr", ""},
    {"xmp", Role::Block, "pre", "pre"},
};

constexpr ElementRule kUnknown = {"", Role::Unwrap, "", ""};

}  // namespace

const ElementRule& RuleFor(std::string_view name) {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, const ElementRule*>;
    for (const ElementRule& r : kRules) t->emplace(r.in, &r);
    return t;
  }();
  const auto it = table->find(name);
  return it == table->end() ? kUnknown : *it->second;
}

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
    case Role::Section:
    case Role::Row:
    case Role::Cell:
    case Role::Caption:
      return true;
    default:
      return false;
  }
}

bool IsBlankText(xmlNodePtr n) {
  if (!n || (n->type != XML_TEXT_NODE && n->type != XML_CDATA_SECTION_NODE)) return false;
  for (const xmlChar* c = n->content; c && *c; ++c)
    if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r' && *c != '\f') return false;
  return true;
}

}  // namespace quarvel::book
