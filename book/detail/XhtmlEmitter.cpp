// SPDX-License-Identifier: MIT
#include "book/detail/XhtmlEmitter.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "book/Elements.h"
#include "book/Encoding.h"
#include "book/Language.h"
#include "book/Page.h"
#include "book/Styles.h"
#include "book/detail/XhtmlTree.h"

namespace quarvel::book::detail {

namespace {

constexpr int kMaxSpan = 1000;  // COLSPAN
constexpr int kMaxRowSpan = 65534;
constexpr int kMaxImageSize = 10000;

// What the output element being filled accepts.
enum class Parent { Flow, Phrasing, List, DefList, Table, Section, Row };

// A non-negative decimal number of at most `max`, nothing else around it but
// blanks; nullopt otherwise.
std::optional<int> ParseCount(std::string_view value, int max) {
  const std::string v = Trim(value);
  if (v.empty() || v.size() > 9 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int n = std::stoi(v);
  return n <= max ? std::optional<int>(n) : std::nullopt;
}

// A colour without hue ("rrggbb"): its channels differ by little.
bool IsGrey(const std::string& rrggbb) {
  constexpr int kMaxSpread = 24;
  int lo = 255, hi = 0;
  for (size_t i = 0; i < 6; i += 2) {
    const int v = std::stoi(rrggbb.substr(i, 2), nullptr, 16);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  return hi - lo <= kMaxSpread;
}

// An inline element that holds nothing a reader sees or a link finds: no
// text, no id, nothing but inline elements as empty. The walk stops at the
// first thing that is not.
bool EmptyFormatting(xmlNodePtr n) {
  for (xmlNodePtr e = n; e;) {
    if (e->type == XML_TEXT_NODE || e->type == XML_CDATA_SECTION_NODE) return false;
    if (e->type == XML_ELEMENT_NODE) {
      if (RuleFor(NameOf(e)).role != Role::Inline || xmlHasProp(e, X("id"))) return false;
      if (e->children) {
        e = e->children;
        continue;
      }
    }
    while (e != n && !e->next) e = e->parent;
    if (e == n) break;
    e = e->next;
  }
  return true;
}

// Whether the output element `e` holds text that is not blank or a picture
// with a text alternative.
bool Perceivable(xmlNodePtr e) {
  for (xmlNodePtr c = e->children; c; c = c->next) {
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && !IsBlankText(c)) return true;
    if (c->type != XML_ELEMENT_NODE) continue;
    if (NameOf(c) == "img") {
      xmlChar* alt = xmlGetProp(c, X("alt"));
      const bool described = alt && *alt;
      xmlFree(alt);
      if (described) return true;
    } else if (Perceivable(c)) {
      return true;
    }
  }
  return false;
}

// Whether the output element `e` holds an element `name`.
bool HasElement(xmlNodePtr e, const char* name) {
  bool found = false;
  ForEachElement(e, [&](xmlNodePtr c) { found = found || (c != e && NameOf(c) == name); });
  return found;
}

std::string Lower(const std::optional<std::string>& value) { return value ? LowerAscii(Trim(*value)) : ""; }

void AddClass(std::vector<std::string>& classes, const std::string& cls) {
  if (!cls.empty() && std::find(classes.begin(), classes.end(), cls) == classes.end()) classes.push_back(cls);
}

class Emitter {
 public:
  // `parts`: the page whose parts the output is to be cut into (Cuts());
  // none for one document.
  Emitter(const XhtmlSettings& settings, StyleSheet& styles, xmlDocPtr out, xmlNsPtr ns, xmlNodePtr inputRoot,
          const Page* parts)
      : settings_(settings), styles_(styles), out_(out), ns_(ns) {
    if (parts) {
      for (const PartBreak& b : parts->Breaks()) breaks_[b.node].push_back(&b);
      spare_.insert(parts->SpareRules().begin(), parts->SpareRules().end());
    }
    // An element holds a block when any of its descendants is one; an inline
    // element that does becomes a div where a div may stand.
    ForEachElement(inputRoot, [&](xmlNodePtr n) {
      if (!IsBlockRole(RuleFor(NameOf(n)).role)) return;
      for (xmlNodePtr p = n->parent; p && p->type == XML_ELEMENT_NODE && holdsBlock_.insert(p).second;) p = p->parent;
    });
    MeasureText(inputRoot);
  }

  void Children(xmlNodePtr in, xmlNodePtr out, Parent parent, bool inLink, int depth) {
    for (xmlNodePtr c = in->children; c; c = c->next) Node(c, out, parent, inLink, depth);
  }

  // The body's own attributes. Its colours are left to the reading system:
  // a page's background and text colours would fight the reader's night mode.
  void BodyClasses(xmlNodePtr inBody, xmlNodePtr outBody) { SetCommon(inBody, outBody, {}); }

  // Every id in `n`'s subtree, as empty spans in `out`: a link may point at
  // an element that is left out.
  void Markers(xmlNodePtr n, xmlNodePtr out) {
    ForEachElement(n, [&](xmlNodePtr e) { Marker(e, out); });
  }

  // `in`'s own id, unless written already, as an empty span in `out`.
  void Marker(xmlNodePtr in, xmlNodePtr out) {
    if (written_.count(in)) return;
    if (auto id = Attribute(in, "id")) {
      xmlNodePtr span = xmlNewChild(out, ns_, X("span"), nullptr);
      xmlSetProp(span, X("id"), X(*id));
      written_.insert(in);
    }
  }

  // The comments that stand where the output is cut into parts, in
  // document order; each in an element that may be cut across, or in the
  // body.
  const std::vector<xmlNodePtr>& Cuts() const { return cuts_; }

  // Writes input node `n` into `out`, whose content is `parent`.
  void Node(xmlNodePtr n, xmlNodePtr out, Parent parent, bool inLink, int depth) {
    const std::vector<const PartBreak*>* breaks = nullptr;
    if (!breaks_.empty())
      if (const auto it = breaks_.find(n); it != breaks_.end()) breaks = &it->second;
    if (breaks && breaks->front()->offset == 0) {
      Cut(out);
      if (breaks->front()->dropsNode) return Markers(n, out);
    }
    if (!spare_.empty() && spare_.count(n)) return Markers(n, out);
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      const std::string_view text = n->content ? reinterpret_cast<const char*>(n->content) : "";
      size_t from = 0;
      if (breaks)
        for (const PartBreak* b : *breaks) {
          if (b->offset == 0) continue;
          AddText(out, text.substr(from, b->offset - from));
          Cut(out);
          from = b->offset;
        }
      AddText(out, text.substr(from));
      return;
    }
    if (n->type != XML_ELEMENT_NODE) return;
    if (depth >= kMaxDepth) {
      Markers(n, out);
      AddText(out, TextOf(n));
      return;
    }
    const ElementRule& rule = RuleFor(NameOf(n));
    const bool phrasing = parent == Parent::Phrasing;
    // Content that is not the structure of a list or table is flow until the
    // fixing moves it into an item or before the table.
    const Parent flow = phrasing ? Parent::Phrasing : Parent::Flow;
    const int d = depth + 1;
    switch (rule.role) {
      case Role::Drop:
        Markers(n, out);
        return;
      case Role::Unwrap:
        Marker(n, out);
        Children(n, out, parent, inLink, d);
        return;
      case Role::Anchor: {
        if (inLink) {  // links do not nest
          Marker(n, out);
          Children(n, out, parent, inLink, d);
          return;
        }
        xmlNodePtr a = Element(out, "a", n, {});
        if (auto href = Attribute(n, "href"))
          if (auto target = settings_.link(*href)) xmlSetProp(a, X("href"), X(*target));
        Children(n, a, flow, true, d);
        if (!a->children && !a->properties) {
          // An anchor whose place went to the block after it.
          xmlUnlinkNode(a);
          xmlFreeNode(a);
          return;
        }
        if (!xmlHasProp(a, X("href")) || Perceivable(a) || xmlHasProp(a, X("title"))) return;
        // A picture without ALT that leads to a page is named by where it
        // leads; a link with nothing to read or see cannot be found or
        // followed.
        if (HasElement(a, "img") && settings_.linkLabel)
          if (const std::string label = settings_.linkLabel(*Attribute(n, "href")); !label.empty()) {
            xmlSetProp(a, X("aria-label"), X(XmlText(label, true)));
            return;
          }
        xmlUnsetProp(a, X("href"));
        return;
      }
      case Role::Inline:
        return Inline(n, rule, out, phrasing, inLink, d);
      case Role::Break: {
        std::vector<std::string> classes;
        const std::string clear = Lower(Attribute(n, "clear"));
        if (clear == "left" || clear == "right") AddClass(classes, "clear-" + clear);
        if (clear == "all" || clear == "both") AddClass(classes, "clear-all");
        Element(out, "br", n, classes);
        return Children(n, out, parent, inLink, d);
      }
      // Empty elements have no content, but the parser puts what follows an
      // element it does not know to be empty (WBR) inside it; that goes
      // after it.
      case Role::Wbr:
        Element(out, "wbr", n, {});
        return Children(n, out, parent, inLink, d);
      case Role::Image:
        Image(n, out);
        return Children(n, out, parent, inLink, d);
      case Role::Rule:
        if (phrasing)
          Element(out, "span", n, {"blk", "hr"});
        else
          Element(out, "hr", n, RuleClasses(n));
        return Children(n, out, parent, inLink, d);
      case Role::Flow:
        return Container(n, out, phrasing ? "span" : rule.out, rule, phrasing, flow, inLink, d);
      case Role::Block:
        return Container(n, out, phrasing ? "span" : rule.out, rule, phrasing, Parent::Phrasing, inLink, d);
      case Role::List:
      case Role::DefList: {
        if (phrasing) return Container(n, out, "span", rule, true, Parent::Phrasing, inLink, d);
        std::vector<std::string> classes = AlignClasses(n, "");
        const std::string type = Lower(Attribute(n, "type"));
        if (rule.role == Role::List && std::string_view(rule.out) == "ul" &&
            (type == "disc" || type == "circle" || type == "square"))
          AddClass(classes, "lt-" + type);
        xmlNodePtr list = Element(out, rule.out, n, classes);
        if (std::string_view(rule.out) == "ol") ListNumbering(n, list);
        const bool dl = rule.role == Role::DefList;
        Children(n, list, dl ? Parent::DefList : Parent::List, inLink, d);
        if (dl)
          FixDefList(list);
        else
          FixList(list);
        return;
      }
      case Role::Item:
        if (parent == Parent::List) {
          xmlNodePtr li = MadeContainer(n, out, "li", rule, false, Parent::Flow, inLink, d);
          // An item of a numbered list may set its number; the rest follow it.
          if (NameOf(out) == "ol")
            if (auto value = Attribute(n, "value")) {
              const std::string v = Trim(*value);
              const bool negative = !v.empty() && v[0] == '-';
              if (auto count = ParseCount(negative ? v.substr(1) : v, 1 << 30))
                xmlSetProp(li, X("value"), X((negative ? "-" : "") + std::to_string(*count)));
            }
          return;
        }
        return Container(n, out, phrasing ? "span" : "div", rule, phrasing, flow, inLink, d);
      case Role::Term:
        if (parent == Parent::DefList) return Container(n, out, "dt", rule, false, Parent::Phrasing, inLink, d);
        return Container(n, out, phrasing ? "span" : "p", rule, true, Parent::Phrasing, inLink, d);
      case Role::Desc:
        if (parent == Parent::DefList) return Container(n, out, "dd", rule, false, Parent::Flow, inLink, d);
        return Container(n, out, phrasing ? "span" : "div", rule, true, flow, inLink, d);
      case Role::Table: {
        if (phrasing) return Container(n, out, "span", rule, true, Parent::Phrasing, inLink, d);
        std::vector<std::string> classes = TableClasses(n);
        // A centred block centres its text, not a table: that takes margins.
        if (!xmlHasProp(n, X("align")) && Centred(out)) AddClass(classes, "tbl-center");
        xmlNodePtr table = Element(out, "table", n, classes);
        Children(n, table, Parent::Table, inLink, d);
        FixTable(table);
        return;
      }
      case Role::Section:
        if (parent == Parent::Table) {
          xmlNodePtr section = Element(out, rule.out, n, AlignClasses(n, ""));
          Children(n, section, Parent::Section, inLink, d);
          return;
        }
        Marker(n, out);
        Children(n, out, parent, inLink, d);
        return;
      case Role::Row:
        if (parent == Parent::Table || parent == Parent::Section) {
          xmlNodePtr row = Element(out, "tr", n, AlignClasses(n, ""));
          Children(n, row, Parent::Row, inLink, d);
          return;
        }
        return Container(n, out, phrasing ? "span" : "div", rule, phrasing, flow, inLink, d);
      case Role::Cell:
        if (parent == Parent::Row || parent == Parent::Table || parent == Parent::Section) {
          xmlNodePtr cell = Element(out, rule.out, n, CellClasses(n));
          for (const char* span : {"colspan", "rowspan"})
            if (auto v = Attribute(n, span))
              if (auto count = ParseCount(*v, span[0] == 'c' ? kMaxSpan : kMaxRowSpan))
                if (*count >= (span[0] == 'c' ? 1 : 0)) xmlSetProp(cell, X(span), X(std::to_string(*count)));
          Children(n, cell, Parent::Flow, inLink, d);
          return;
        }
        if (phrasing) {
          Container(n, out, "span", rule, false, Parent::Phrasing, inLink, d);
          AddText(out, " ");
          return;
        }
        return Container(n, out, "div", rule, false, flow, inLink, d);
      case Role::Caption:
        if (parent == Parent::Table) return Container(n, out, "caption", rule, false, Parent::Phrasing, inLink, d);
        return Container(n, out, phrasing ? "span" : "p", rule, true, Parent::Phrasing, inLink, d);
    }
  }

 private:
  // An element written as `name` with its content as `content`. A block
  // written as a span shows as a block (class blk) with the class that stands
  // for its kind; `semantic` adds that class also when it keeps a name of
  // its own kind that does not say it (a DT outside a list becomes a bold P).
  void Container(xmlNodePtr n, xmlNodePtr out, const char* name, const ElementRule& rule, bool semantic, Parent content,
                 bool inLink, int depth) {
    MadeContainer(n, out, name, rule, semantic, content, inLink, depth);
  }

  // Container's element.
  xmlNodePtr MadeContainer(xmlNodePtr n, xmlNodePtr out, const char* name, const ElementRule& rule, bool semantic,
                           Parent content, bool inLink, int depth) {
    std::vector<std::string> classes;
    const bool asSpan = std::string_view(name) == "span";
    if (asSpan && IsBlockRole(rule.role) && rule.role != Role::Cell) classes.push_back("blk");
    if (asSpan || semantic || std::string_view(name) == "div") AddClass(classes, rule.cls);
    for (const std::string& c : AlignClasses(n, "")) AddClass(classes, c);
    xmlNodePtr e = Element(out, name, n, classes);
    Children(n, e, content, inLink, depth);
    return e;
  }

  void Inline(xmlNodePtr n, const ElementRule& rule, xmlNodePtr out, bool phrasing, bool inLink, int depth) {
    if (EmptyFormatting(n)) return;  // the parser closes <b> before a <p> it held
    std::vector<std::string> classes;
    bool emphasis = false;
    if (NameOf(n) == "font") {
      // Text colours are the reader's: a dark one is lost on a reading
      // system's dark page, a light one on its light page. Where a hue
      // marks words out from the rest of their block, they are emphasised.
      if (!settings_.keepColors) {
        emphasis = !inLink && MarksWordsOut(n);
      } else if (auto c = ParseColor(Lower(Attribute(n, "color"))); c && !IsGrey(*c) && !IsLightColor(*c)) {
        AddClass(classes, styles_.Color(*c));
      }
      if (auto face = Attribute(n, "face")) AddClass(classes, styles_.Face(XmlText(*face)));
      if (auto size = Attribute(n, "size"))
        if (auto s = ParseFontSize(*size)) AddClass(classes, "fs" + std::to_string(*s));
    }
    for (const std::string& c : AlignClasses(n, "")) AddClass(classes, c);
    if (!phrasing && holdsBlock_.count(n)) {
      AddClass(classes, rule.cls);
      xmlNodePtr div = Element(out, "div", n, classes);
      Children(n, div, Parent::Flow, inLink, depth);
      return;
    }
    std::string name = emphasis ? "em" : rule.out;
    const std::string dir = Lower(Attribute(n, "dir"));
    if (name == "bdo" && dir != "ltr" && dir != "rtl") name = "span";  // BDO says nothing without a direction
    if (name == "dfn" && Within(out, "dfn")) name = "span";            // a definition holds no other
    if (name == "span") AddClass(classes, rule.cls);
    if (name == "span" && classes.empty() && !xmlHasProp(n, X("id")) && !xmlHasProp(n, X("title"))) {
      Children(n, out, Parent::Phrasing, inLink, depth);
      return;
    }
    xmlNodePtr e = Element(out, name.c_str(), n, classes);
    Children(n, e, Parent::Phrasing, inLink, depth);
  }

  // The text of every input element, and of it what lies in a FONT of a
  // hue, in bytes (blanks aside); one walk, children before their parent.
  void MeasureText(xmlNodePtr root) {
    if (!root) return;
    const auto finish = [&](xmlNodePtr n) {
      if (n == root || !n->parent) return;
      if (IsText(n)) {
        if (!IsBlankText(n) && n->content) textBytes_[n->parent] += static_cast<size_t>(xmlStrlen(n->content));
      } else if (n->type == XML_ELEMENT_NODE) {
        const auto text = textBytes_.find(n);
        if (text == textBytes_.end()) return;
        textBytes_[n->parent] += text->second;
        colouredBytes_[n->parent] += IsHue(n) ? text->second : colouredBytes_[n];
      }
    };
    for (xmlNodePtr n = root;;) {
      if (n->type == XML_ELEMENT_NODE && n->children) {
        n = n->children;
        continue;
      }
      for (;;) {
        finish(n);
        if (n == root) return;
        if (n->next) {
          n = n->next;
          break;
        }
        n = n->parent;
      }
    }
  }

  static bool IsText(xmlNodePtr n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }

  // A FONT whose colour has a hue (not black, white or grey).
  static bool IsHue(xmlNodePtr n) {
    if (NameOf(n) != "font") return false;
    const std::optional<std::string> c = ParseColor(Lower(Attribute(n, "color")));
    return c && !IsGrey(*c);
  }

  // Whether the FONT `n` colours words its block (the nearest block around
  // it, but a heading, which stands out already) has others beside.
  bool MarksWordsOut(xmlNodePtr n) {
    if (!IsHue(n)) return false;
    xmlNodePtr block = n->parent;
    while (block && block->type == XML_ELEMENT_NODE && NameOf(block) != "body" &&
           !IsBlockRole(RuleFor(NameOf(block)).role))
      block = block->parent;
    if (!block || block->type != XML_ELEMENT_NODE || (NameOf(block).size() == 2 && NameOf(block)[0] == 'h'))
      return false;
    const auto own = textBytes_.find(n);
    const auto all = textBytes_.find(block);
    return own != textBytes_.end() && all != textBytes_.end() && own->second > 0 && colouredBytes_[block] < all->second;
  }

  void Image(xmlNodePtr n, xmlNodePtr out) {
    const std::string alt = CollapseSpace(XmlText(Attribute(n, "alt").value_or(""), true));
    const std::optional<std::string> src = settings_.image(n);
    AccessFacts* access = settings_.access;
    if (!src) {
      if (access) ++access->leftOut;
      Marker(n, out);
      if (!alt.empty()) AddText(out, alt);
      return;
    }
    if (access) {
      ++access->pictures;
      if (!alt.empty())
        ++access->described;
      else if (settings_.decorative && settings_.decorative(n))
        ++access->decorative;
    }
    std::vector<std::string> classes;
    const std::string align = Lower(Attribute(n, "align"));
    if (align == "left" || align == "right") AddClass(classes, "fl-" + align);
    if (align == "top" || align == "texttop") AddClass(classes, "va-top");
    if (align == "middle" || align == "absmiddle" || align == "center") AddClass(classes, "va-middle");
    if (align == "bottom" || align == "absbottom") AddClass(classes, "va-bottom");
    if (align == "baseline") AddClass(classes, "va-baseline");
    xmlNodePtr img = Element(out, "img", n, {});
    xmlSetProp(img, X("src"), X(*src));
    xmlSetProp(img, X("alt"), X(alt));
    for (const char* size : {"width", "height"}) {
      const std::optional<std::string> v = Attribute(n, size);
      if (!v) continue;
      if (auto count = ParseCount(*v, kMaxImageSize)) {
        xmlSetProp(img, X(size), X(std::to_string(*count)));
      } else if (auto length = ParseLength(*v); length && length->percent && size[0] == 'w') {
        AddClass(classes, styles_.Width(*length));
      }
    }
    SetClasses(img, classes);
  }

  std::vector<std::string> AlignClasses(xmlNodePtr n, const std::string& kind) {
    std::vector<std::string> classes;
    const std::string align = Lower(Attribute(n, "align"));
    if (kind == "table") {
      if (align == "left" || align == "right") AddClass(classes, "fl-" + align);
      if (align == "center") AddClass(classes, "tbl-center");
    } else if (kind == "hr") {
      if (align == "left" || align == "right" || align == "center") AddClass(classes, "hr-" + align);
    } else if (align == "left" || align == "right" || align == "center" || align == "justify") {
      AddClass(classes, "al-" + align);
    }
    const std::string valign = Lower(Attribute(n, "valign"));
    if (valign == "top" || valign == "middle" || valign == "bottom" || valign == "baseline")
      AddClass(classes, "va-" + valign);
    return classes;
  }

  std::vector<std::string> RuleClasses(xmlNodePtr n) {
    std::vector<std::string> classes = AlignClasses(n, "hr");
    if (xmlHasProp(n, X("new-page"))) AddClass(classes, "pagebreak");
    if (xmlHasProp(n, X("noshade"))) AddClass(classes, "noshade");
    if (auto size = ParseLength(Attribute(n, "size").value_or("")); size && !size->percent)
      AddClass(classes, styles_.RuleSize(size->value));
    if (auto width = ParseLength(Attribute(n, "width").value_or(""))) AddClass(classes, styles_.Width(*width));
    return classes;
  }

  std::vector<std::string> TableClasses(xmlNodePtr n) {
    std::vector<std::string> classes = AlignClasses(n, "table");
    if (auto border = Attribute(n, "border")) {
      const std::optional<int> b = ParseCount(*border, kMaxImageSize);
      if (!b || *b > 0) AddClass(classes, "border");  // BORDER alone draws one
    }
    if (auto p = ParseLength(Attribute(n, "cellpadding").value_or("")))
      AddClass(classes, styles_.CellPadding(p->value));
    if (auto s = ParseLength(Attribute(n, "cellspacing").value_or("")))
      AddClass(classes, styles_.CellSpacing(s->value));
    if (auto w = ParseLength(Attribute(n, "width").value_or(""))) AddClass(classes, styles_.Width(*w));
    return classes;
  }

  std::vector<std::string> CellClasses(xmlNodePtr n) {
    std::vector<std::string> classes = AlignClasses(n, "");
    if (xmlHasProp(n, X("nowrap"))) AddClass(classes, "nobr");
    if (auto w = ParseLength(Attribute(n, "width").value_or(""))) AddClass(classes, styles_.Width(*w));
    return classes;
  }

  void ListNumbering(xmlNodePtr n, xmlNodePtr list) {
    if (auto start = Attribute(n, "start"))
      if (auto count = ParseCount(*start, 1 << 30)) xmlSetProp(list, X("start"), X(std::to_string(*count)));
    if (auto type = Attribute(n, "type")) {
      const std::string t = Trim(*type);
      if (t == "1" || t == "a" || t == "A" || t == "i" || t == "I") xmlSetProp(list, X("type"), X(t));
    }
  }

  // --- Output ------------------------------------------------------------------------

  // Whether the output element `out` centres what it holds: the nearest
  // alignment among it and its ancestors is the centre.
  static bool Centred(xmlNodePtr out) {
    for (xmlNodePtr p = out; p && p->type == XML_ELEMENT_NODE; p = p->parent) {
      if (NameOf(p) == "table" || NameOf(p) == "td" || NameOf(p) == "th") return false;
      const std::string classes = " " + Attribute(p, "class").value_or("") + " ";
      if (classes.find(" center ") != std::string::npos || classes.find(" al-center ") != std::string::npos)
        return true;
      for (const char* other : {" al-left ", " al-right ", " al-justify "})
        if (classes.find(other) != std::string::npos) return false;
    }
    return false;
  }

  // Whether `out` is, or lies within, an element `name`.
  static bool Within(xmlNodePtr out, const char* name) {
    for (xmlNodePtr p = out; p && p->type == XML_ELEMENT_NODE; p = p->parent)
      if (NameOf(p) == name) return true;
    return false;
  }

  xmlNodePtr Element(xmlNodePtr out, const char* name, xmlNodePtr in, const std::vector<std::string>& classes) {
    xmlNodePtr e = xmlNewChild(out, ns_, X(name), nullptr);
    if (!e) throw std::bad_alloc();
    SetCommon(in, e, classes);
    return e;
  }

  // The id the page prepared, the title, the direction and the classes.
  void SetCommon(xmlNodePtr in, xmlNodePtr e, const std::vector<std::string>& classes) {
    if (auto id = Attribute(in, "id")) {
      xmlSetProp(e, X("id"), X(*id));
      written_.insert(in);
    }
    if (auto title = Attribute(in, "title")) {
      const std::string t = CollapseSpace(XmlText(*title, true));
      if (!t.empty()) xmlSetProp(e, X("title"), X(t));
    }
    const std::string dir = Lower(Attribute(in, "dir"));
    if (dir == "ltr" || dir == "rtl") xmlSetProp(e, X("dir"), X(dir));
    SetClasses(e, classes);
  }

  void SetClasses(xmlNodePtr e, const std::vector<std::string>& classes) {
    std::string joined;
    for (const std::string& c : classes) joined += (joined.empty() ? "" : " ") + c;
    if (!joined.empty()) xmlSetProp(e, X("class"), X(joined));
  }

  void Cut(xmlNodePtr out) {
    xmlNodePtr cut = xmlNewDocComment(out_, X("part"));
    if (!cut) throw std::bad_alloc();
    xmlAddChild(out, cut);
    cuts_.push_back(cut);
  }

  void AddText(xmlNodePtr out, std::string_view text) {
    const std::string clean = XmlText(text, true);
    if (clean.empty()) return;
    xmlNodePtr t = xmlNewDocTextLen(out_, X(clean), static_cast<int>(clean.size()));
    if (!t) throw std::bad_alloc();
    xmlAddChild(out, t);
  }

  // --- Content models ----------------------------------------------------------------

  // Content of `parent` that is not an item (`keep`) goes into a new item
  // (`wrapper`), consecutive pieces into the same one; blank text between
  // items stays where it is.
  void WrapStrays(xmlNodePtr parent, const std::vector<const char*>& keep, const char* wrapper) {
    xmlNodePtr wrap = nullptr;
    for (xmlNodePtr c = parent->children; c;) {
      xmlNodePtr next = c->next;
      const bool item = c->type == XML_ELEMENT_NODE &&
                        std::any_of(keep.begin(), keep.end(), [&](const char* k) { return NameOf(c) == k; });
      if (item) {
        wrap = nullptr;
      } else if (wrap || !IsBlankText(c)) {
        if (!wrap) {
          wrap = xmlNewDocNode(out_, ns_, X(wrapper), nullptr);
          xmlAddPrevSibling(c, wrap);
        }
        xmlUnlinkNode(c);
        xmlAddChild(wrap, c);
      }
      c = next;
    }
  }

  void FixList(xmlNodePtr list) { WrapStrays(list, {"li"}, "li"); }

  // A definition list is groups of terms each followed by descriptions; one
  // that is not becomes a div with bold paragraphs and indented divs.
  void FixDefList(xmlNodePtr dl) {
    WrapStrays(dl, {"dt", "dd"}, "dd");
    std::string pattern;
    for (xmlNodePtr c = dl->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) pattern += NameOf(c) == "dt" ? 't' : 'd';
    bool valid = true;
    for (size_t i = 0; i < pattern.size(); ++i) {
      if (i == 0 && pattern[i] == 'd') valid = false;
      if (pattern[i] == 't' && (i + 1 == pattern.size())) valid = false;
    }
    if (valid) return;
    Rename(dl, "div", "");
    for (xmlNodePtr c = dl->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      if (NameOf(c) == "dt")
        Rename(c, "p", "b");
      else
        Rename(c, "div", "dd");
    }
  }

  void Rename(xmlNodePtr e, const char* name, const char* cls) {
    xmlNodeSetName(e, X(name));
    if (!*cls) return;
    std::string classes = Attribute(e, "class").value_or("");
    classes = classes.empty() ? cls : std::string(cls) + " " + classes;
    xmlSetProp(e, X("class"), X(classes));
  }

  // Rows keep only cells; cells straying in a table or section become rows of
  // their own; what is neither moves before the table, in its order. The
  // table then holds its caption, head, rows and foot in that order; one left
  // with none of them goes.
  void FixTable(xmlNodePtr table) {
    xmlNodePtr caption = nullptr, head = nullptr, foot = nullptr;
    std::vector<xmlNodePtr> rows;
    xmlNodePtr loose = nullptr;
    for (xmlNodePtr c = table->children; c;) {
      xmlNodePtr next = c->next;
      xmlUnlinkNode(c);
      if (IsElement(c, "caption")) {
        loose = nullptr;
        if (!caption) {
          caption = c;
        } else {
          Rename(c, "p", "b");
          Foster(c, table);
        }
      } else if (IsElement(c, "thead") || IsElement(c, "tbody") || IsElement(c, "tfoot")) {
        loose = nullptr;
        std::vector<xmlNodePtr> sectionRows;
        xmlNodePtr sectionLoose = nullptr;
        for (xmlNodePtr r = c->children; r;) {
          xmlNodePtr rNext = r->next;
          xmlUnlinkNode(r);
          TakeRow(r, table, sectionRows, sectionLoose);
          r = rNext;
        }
        xmlNodePtr* keep = NameOf(c) == "thead" && !head ? &head : NameOf(c) == "tfoot" && !foot ? &foot : nullptr;
        if (keep && !sectionRows.empty()) {
          for (xmlNodePtr r : sectionRows) xmlAddChild(c, r);
          *keep = c;
        } else {
          rows.insert(rows.end(), sectionRows.begin(), sectionRows.end());
          Discard(c, table);
        }
      } else {
        TakeRow(c, table, rows, loose);
      }
      c = next;
    }
    if (!caption && !head && !foot && rows.empty()) {
      Discard(table, table);
      return;
    }
    const auto append = [&](xmlNodePtr c) {
      AddText(table, "\n");
      xmlAddChild(table, c);
    };
    if (caption) append(caption);
    if (head) append(head);
    for (xmlNodePtr r : rows) append(r);
    if (foot) append(foot);
    AddText(table, "\n");
  }

  // The unlinked `c`, met in a table or one of its sections: a row, or a cut
  // into parts, goes to `rows`, a loose cell into the row `loose` (a new one
  // after anything but a cell), anything else before `table`.
  void TakeRow(xmlNodePtr c, xmlNodePtr table, std::vector<xmlNodePtr>& rows, xmlNodePtr& loose) {
    if (c->type == XML_COMMENT_NODE) {
      rows.push_back(c);  // a cut between rows stays between them
      loose = nullptr;
    } else if (IsElement(c, "tr")) {
      FixRow(c, table);
      rows.push_back(c);
      loose = nullptr;
    } else if (IsElement(c, "td") || IsElement(c, "th")) {
      if (!loose) {
        loose = xmlNewDocNode(out_, ns_, X("tr"), nullptr);
        rows.push_back(loose);
      }
      xmlAddChild(loose, c);
    } else {
      const bool blank = IsBlankText(c);
      Foster(c, table);  // may free `c`
      if (!blank) loose = nullptr;
    }
  }

  void FixRow(xmlNodePtr row, xmlNodePtr table) {
    for (xmlNodePtr c = row->children; c;) {
      xmlNodePtr next = c->next;
      if (!IsElement(c, "td") && !IsElement(c, "th")) {
        xmlUnlinkNode(c);
        Foster(c, table);
      }
      c = next;
    }
  }

  // Frees `e` (a section merged into the table's rows, or an empty table),
  // leaving its id before `table` for the links that point at it.
  void Discard(xmlNodePtr e, xmlNodePtr table) {
    if (auto id = Attribute(e, "id")) {
      xmlNodePtr span = xmlNewDocNode(out_, ns_, X("span"), nullptr);
      xmlSetProp(span, X("id"), X(*id));
      xmlAddPrevSibling(table, span);
    }
    if (e == table) xmlUnlinkNode(e);
    xmlFreeNode(e);
  }

  // Puts the unlinked `c` before `table`, as browsers show what strays in a
  // table; blank text goes.
  void Foster(xmlNodePtr c, xmlNodePtr table) {
    if (IsBlankText(c))
      xmlFreeNode(c);
    else
      xmlAddPrevSibling(table, c);
  }

  const XhtmlSettings& settings_;
  StyleSheet& styles_;
  xmlDocPtr out_;
  xmlNsPtr ns_;
  std::unordered_set<xmlNodePtr> holdsBlock_;
  std::unordered_map<xmlNodePtr, size_t> textBytes_, colouredBytes_;  // of the input's elements
  std::unordered_set<xmlNodePtr> written_;                            // input elements whose id is out
  std::unordered_map<xmlNodePtr, std::vector<const PartBreak*>> breaks_;
  std::vector<xmlNodePtr> cuts_;
  std::unordered_set<xmlNodePtr> spare_;
};

}  // namespace

std::vector<xmlNodePtr> EmitBody(const Page& page, const XhtmlSettings& settings, StyleSheet& styles, xmlDocPtr out,
                                 xmlNsPtr ns, xmlNodePtr body, bool split) {
  xmlNodePtr root = page.Doc() ? xmlDocGetRootElement(page.Doc()) : nullptr;
  if (!root) return {};
  Emitter emitter(settings, styles, out, ns, root, split ? &page : nullptr);
  emitter.Marker(root, body);
  bool bodySeen = false;
  // The parser puts the head's elements in HEAD and everything else in
  // BODY; whatever lies beside them is content all the same.
  for (xmlNodePtr c = root->children; c; c = c->next) {
    if (IsElement(c, "head")) {
      emitter.Markers(c, body);
    } else if (IsElement(c, "body")) {
      if (!bodySeen)
        emitter.BodyClasses(c, body);
      else
        emitter.Marker(c, body);
      bodySeen = true;
      emitter.Children(c, body, Parent::Flow, false, 1);
    } else {
      emitter.Node(c, body, Parent::Flow, false, 1);
    }
  }
  return emitter.Cuts();
}

}  // namespace quarvel::book::detail
