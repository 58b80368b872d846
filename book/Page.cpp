// SPDX-License-Identifier: MIT
#include "book/Page.h"
#include "base/Text.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "book/Elements.h"
#include "book/Encoding.h"
#include "book/Styles.h"

namespace quarvel::book {

namespace {

constexpr size_t kMaxIdLength = 64;
// Headings the navigation may point at get an id of their own.
constexpr int kNavHeadingLevels = 3;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsIdChar(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'; }

int HeadingLevel(std::string_view name) {
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') return name[1] - '0';
  return 0;
}

// Ids taken so far in a page, and where the search for a free suffix of
// each base goes on: a page that repeats one id a hundred thousand times must
// not try every suffix again for each.
struct TakenIds {
  std::unordered_set<std::string> ids;
  std::unordered_map<std::string, int> nextSuffix;

  // `base`, or `base` with "-2", "-3", ... when that is taken; marks it taken.
  std::string Unique(const std::string& base) {
    std::string id = base;
    if (ids.count(id)) {
      int& k = nextSuffix.try_emplace(base, 2).first->second;
      do id = base + "-" + std::to_string(k++);
      while (ids.count(id));
    }
    ids.insert(id);
    return id;
  }
};

bool IsBlank(xmlChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsText(xmlNodePtr n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }

size_t TextLength(xmlNodePtr n) { return n->content ? static_cast<size_t>(xmlStrlen(n->content)) : 0; }

// What a node adds to its content document, about: its text, or its tags
// and attributes.
size_t Weight(xmlNodePtr n) {
  if (IsText(n)) return TextLength(n);
  if (n->type != XML_ELEMENT_NODE) return 0;
  size_t weight = 2 * NameOf(n).size() + 5;
  for (xmlAttrPtr a = n->properties; a; a = a->next) {
    weight += xmlStrlen(a->name) + 4;
    if (a->children && a->children->content) weight += xmlStrlen(a->children->content);
  }
  return weight;
}

// What of a node a reader reads or sees: its text when it is not blank; a
// picture counts as a line.
constexpr size_t kPictureContent = 80;
size_t ContentWeight(xmlNodePtr n) {
  if (IsText(n)) return IsBlankText(n) ? 0 : TextLength(n);
  return n->type == XML_ELEMENT_NODE && NameOf(n) == "img" ? kPictureContent : 0;
}

bool Dropped(xmlNodePtr n) { return n->type == XML_ELEMENT_NODE && RuleFor(NameOf(n)).role == Role::Drop; }

// Whether `n` holds anything a reader reads or sees. Only so many nodes are
// looked at; a larger subtree is taken to hold something.
constexpr size_t kShowsScan = 64;
bool Shows(xmlNodePtr n) {
  size_t seen = 0;
  for (xmlNodePtr c = n; c;) {
    if (++seen > kShowsScan || ContentWeight(c) > 0) return true;
    if (c->type == XML_ELEMENT_NODE && c->children && !Dropped(c)) {
      c = c->children;
      continue;
    }
    while (c != n && !c->next) c = c->parent;
    if (c == n) break;
    c = c->next;
  }
  return false;
}

// Whether a content document may be cut inside the element `n`: what it
// becomes (a division, a paragraph, formatting) can be closed before the cut
// and opened again after it. Never in a heading, which is read whole, nor in
// a table, list or link.
bool CutsAcross(xmlNodePtr n) {
  if (HeadingLevel(NameOf(n))) return false;
  switch (RuleFor(NameOf(n)).role) {
    case Role::Unwrap:
    case Role::Flow:
    case Role::Block:
    case Role::Inline:
      return true;
    default:
      return false;
  }
}

// Whether the content document may be cut between the rows of `table`:
// its rows stay where they are in the output (no caption, head or foot out
// of their places, no content astray between rows or cells, which would be
// moved before the table, and no id that would move there with a section
// the output does not keep).
bool CleanTable(xmlNodePtr table) {
  const auto only = [](xmlNodePtr parent, std::initializer_list<std::string_view> names) {
    for (xmlNodePtr c = parent->children; c; c = c->next) {
      if (IsBlankText(c) || c->type == XML_COMMENT_NODE) continue;
      if (c->type != XML_ELEMENT_NODE || std::find(names.begin(), names.end(), NameOf(c)) == names.end()) return false;
    }
    return true;
  };
  // A head, a body or a foot of rows of cells only. A body's rows join the
  // table's and the body goes, and so does a head or foot without rows:
  // its id would go before the table, where no plan of the rows has it.
  const auto rowsOnly = [&](xmlNodePtr section, bool keptWithRows) {
    if (!only(section, {"tr"})) return false;
    bool rows = false;
    for (xmlNodePtr r = section->children; r; r = r->next) {
      if (r->type != XML_ELEMENT_NODE) continue;
      if (!only(r, {"td", "th"})) return false;
      rows = true;
    }
    return !xmlHasProp(section, X("id")) || (keptWithRows && rows);
  };
  // 1 after the caption, 2 after the head, 3 among the rows, 4 after the foot.
  int stage = 0;
  for (xmlNodePtr c = table->children; c; c = c->next) {
    if (IsBlankText(c) || c->type == XML_COMMENT_NODE) continue;
    if (c->type != XML_ELEMENT_NODE) return false;
    const std::string_view name = NameOf(c);
    if (name == "caption" && stage < 1) {
      stage = 1;
    } else if (name == "thead" && stage < 2) {
      if (!rowsOnly(c, true)) return false;
      stage = 2;
    } else if (name == "tr" || name == "tbody") {
      if (stage > 3 || (name == "tr" ? !only(c, {"td", "th"}) : !rowsOnly(c, false))) return false;
      stage = 3;
    } else if (name == "tfoot" && stage < 4) {
      if (!rowsOnly(c, true)) return false;
      stage = 4;
    } else {
      return false;
    }
  }
  return true;
}

// Calls `f` for every node below and including `root` in document order,
// without recursion; below a node only when `f` returns true for it.
template <typename F>
void ForEachNode(xmlNodePtr root, F f) {
  for (xmlNodePtr n = root; n;) {
    if (f(n) && n->type == XML_ELEMENT_NODE && n->children) {
      n = n->children;
      continue;
    }
    while (n != root && !n->next) n = n->parent;
    if (n == root) break;
    n = n->next;
  }
}

// The element after `n` among its siblings, past blank text, when it is a
// block of its own; else null.
xmlNodePtr NextBlock(xmlNodePtr n) {
  xmlNodePtr next = n->next;
  while (next && (IsBlankText(next) || next->type == XML_COMMENT_NODE)) next = next->next;
  if (!next || next->type != XML_ELEMENT_NODE) return nullptr;
  switch (RuleFor(NameOf(next)).role) {
    case Role::Flow:
    case Role::Block:
    case Role::List:
    case Role::DefList:
    case Role::Table:
      return next;
    default:
      return nullptr;
  }
}

// The block `n` begins, nothing to read before it there: its parent, when
// that is a block of its own other than the body and has no id yet; else
// null. (A block named once is not looked over again for every empty
// anchor after the first in it.)
xmlNodePtr BlockBegun(xmlNodePtr n) {
  xmlNodePtr block = n->parent;
  if (!block || block->type != XML_ELEMENT_NODE || NameOf(block) == "body" || xmlHasProp(block, X("id")))
    return nullptr;
  const Role role = RuleFor(NameOf(block)).role;
  if (role != Role::Flow && role != Role::Block) return nullptr;
  for (xmlNodePtr before = block->children; before != n; before = before->next)
    if (Shows(before)) return nullptr;
  return block;
}

bool IsNewPage(xmlNodePtr n) {
  return n->type == XML_ELEMENT_NODE && NameOf(n) == "hr" && xmlHasProp(n, X("new-page"));
}

// A line break or an element that stands as a block of its own: where a
// line ends.
bool EndsLine(xmlNodePtr n) {
  if (n->type != XML_ELEMENT_NODE) return false;
  const std::string_view name = NameOf(n);
  return name == "br" || IsBlockRole(RuleFor(name).role);
}

// The node after `n` and all it holds in document order, within the block
// `n` lies in; null at the block's end.
xmlNodePtr NextInBlock(xmlNodePtr n) {
  while (n && !n->next) {
    n = n->parent;
    if (!n || n->type != XML_ELEMENT_NODE || NameOf(n) == "body" || IsBlockRole(RuleFor(NameOf(n)).role))
      return nullptr;
  }
  return n ? n->next : nullptr;
}

// The text that follows `n` up to the end of its line, as a label reads it:
// what an empty anchor marks. Only so many nodes are looked at: a line of
// a hundred thousand empty anchors must not have each read all the others.
constexpr size_t kLineScan = 32;
std::string LineAfter(xmlNodePtr n) {
  std::string line;
  const size_t enough = 4 * kMaxValueBytes;
  size_t seen = 0;
  for (xmlNodePtr c = NextInBlock(n); c && line.size() < enough && ++seen <= kLineScan;) {
    if (EndsLine(c)) break;
    if (IsText(c) && c->content) line += reinterpret_cast<const char*>(c->content);
    if (c->type == XML_ELEMENT_NODE && c->children && !Dropped(c)) {
      c = c->children;
      continue;
    }
    c = NextInBlock(c);
  }
  return Label(line);
}

// --- Lines that stand as titles ----------------------------------------------------------

// A title is a short line; a longer one is text.
constexpr size_t kMaxTitleLine = 200;
// How many nodes of a block are looked at for one.
constexpr size_t kTitleScan = 256;

// What the formatting around a text node makes of it, up to the body.
struct Look {
  bool bold = false, centred = false, enlarged = false;
};
Look LookOf(xmlNodePtr text) {
  Look look;
  for (xmlNodePtr p = text->parent; p && p->type == XML_ELEMENT_NODE && NameOf(p) != "body"; p = p->parent) {
    const std::string_view name = NameOf(p);
    look.bold = look.bold || name == "b" || name == "strong" || HeadingLevel(name);
    look.centred = look.centred || name == "center" || LowerAscii(Trim(Attribute(p, "align").value_or(""))) == "center";
    if (name == "big" || (HeadingLevel(name) && HeadingLevel(name) <= 3)) look.enlarged = true;
    if (name == "font")
      if (const auto size = ParseFontSize(Attribute(p, "size").value_or("")); size && *size > 3) look.enlarged = true;
  }
  return look;
}

// Whether the nodes `run` (siblings) hold one short line of text, all of it
// bold and centred or enlarged.
bool IsTitleRun(const std::vector<xmlNodePtr>& run) {
  size_t text = 0, seen = 0;
  for (xmlNodePtr first : run) {
    bool fits = true;
    ForEachNode(first, [&](xmlNodePtr n) {
      if (!fits || ++seen > kTitleScan) return fits = false;
      if (IsText(n)) {
        if (IsBlankText(n)) return false;
        text += TextLength(n);
        const Look look = LookOf(n);
        fits = text <= kMaxTitleLine && look.bold && (look.centred || look.enlarged);
        return false;
      }
      if (n->type == XML_ELEMENT_NODE && Dropped(n)) return false;
      // A block of its own within the line would be a line of its own.
      if (n != first && n->type == XML_ELEMENT_NODE && IsBlockRole(RuleFor(NameOf(n)).role)) return fits = false;
      return true;
    });
    if (!fits) return false;
  }
  return text > 0;
}

// The line that begins with the first thing to read among `first` and the
// siblings after it (or, where there is none, after its parents'): the
// element that is to carry its id and the nodes it is made of; a null
// element where it is no title.
std::pair<xmlNodePtr, std::vector<xmlNodePtr>> TitleLineFrom(xmlNodePtr first, xmlNodePtr body) {
  // A title follows its break closely: only so many nodes are passed over
  // (a run of a hundred thousand breaks must not have each look at all the
  // others).
  xmlNodePtr c = nullptr;
  size_t passed = 0;
  for (xmlNodePtr at = first;;) {
    for (c = at; c && !Shows(c) && ++passed <= kTitleScan;) c = c->next;
    if (passed > kTitleScan) return {};
    if (c) break;
    xmlNodePtr up = at->parent;
    while (up && up != body && !up->next && ++passed <= kTitleScan) up = up->parent;
    if (!up || up == body || passed > kTitleScan) return {};
    at = up->next;
  }
  if (c->type != XML_ELEMENT_NODE) return {};
  const Role role = RuleFor(NameOf(c)).role;
  if (role == Role::Flow || role == Role::Block) return {c, {c}};
  if (role != Role::Inline && role != Role::Anchor) return {};
  std::vector<xmlNodePtr> run;
  for (xmlNodePtr n = c; n && !EndsLine(n) && run.size() < kTitleScan; n = n->next) run.push_back(n);
  return {c, run};
}

// Where in `text` (from `from` on) a part that should end at `want` ends:
// after the first line break at or after `want`, else after the end of a
// sentence, else after a blank, within a few kilobytes; else after the last
// blank before `want`. npos when there is no such place.
constexpr size_t kCutSearch = 8 << 10;
size_t CutInText(std::string_view text, size_t from, size_t want) {
  want = std::max(want, from + 1);
  if (want >= text.size()) return std::string_view::npos;
  const std::string_view ahead = text.substr(want, kCutSearch);
  for (const std::string_view end : {"\n", ". ", "! ", "? ", " "})
    if (const size_t at = ahead.find(end); at != std::string_view::npos && want + at + end.size() < text.size())
      return want + at + end.size();
  const std::string_view behind = text.substr(from + 1, want - from - 1);
  if (const size_t at = behind.find_last_of("\n "); at != std::string_view::npos) return from + 1 + at + 1;
  return std::string_view::npos;
}

}  // namespace

std::string SanitizeId(std::string_view name) {
  std::string id;
  for (char c : name) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // one "_" for a whole UTF-8 character
    id += IsIdChar(c) ? c : '_';
  }
  if (id.empty() || !IsAsciiLetter(id.front())) id = "id-" + id;
  if (id.size() > kMaxIdLength) id.resize(kMaxIdLength);
  return id;
}

size_t PageFacts::PartOf(const std::string& id) const {
  const auto it = idOrder.find(id);
  if (it == idOrder.end()) return 0;
  return static_cast<size_t>(std::upper_bound(partIds.begin(), partIds.end(), it->second) - partIds.begin());
}

std::string PageFacts::IdFor(const std::string& name) const {
  if (const auto it = ids.find(name); it != ids.end()) return it->second;
  if (const auto it = foldedIds.find(LowerAscii(name)); it != foldedIds.end()) return it->second;
  return {};
}

size_t PageFacts::OffsetOf(const std::string& id) const {
  const auto it = idOrder.find(id);
  return it == idOrder.end() || it->second >= idOffsets.size() ? 0 : idOffsets[it->second];
}

std::string PageFacts::Label() const {
  if (!title.empty()) return title;
  return headings.empty() ? std::string() : headings.front().text;
}

namespace {

// The elements of `doc`, counted up to `limit` + 1.
size_t CountElements(xmlDocPtr doc, size_t limit) {
  size_t count = 0;
  ForEachElement(xmlDocGetRootElement(doc), [&](xmlNodePtr) { ++count; });
  return std::min(count, limit + 1);
}

// `utf8` as an XML document, or null when it is not one, or has more than
// `maxElements` elements.
xmlDocPtr ReadXhtml(std::string_view utf8, size_t maxElements) {
  if (utf8.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  xmlDocPtr doc = xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
  if (doc && (!xmlDocGetRootElement(doc) || CountElements(doc, maxElements) > maxElements)) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  return doc;
}

// The lines standing as titles that begin the page or follow a page break,
// each given an id where it has none, added to `lines`.
void FindTitleLines(xmlNodePtr root, TakenIds& taken, std::vector<Heading>& lines) {
  if (!root) return;  // a page that parsed to nothing
  xmlNodePtr body = nullptr;
  for (xmlNodePtr c = root->children; c && !body; c = c->next)
    if (c->type == XML_ELEMENT_NODE && NameOf(c) == "body") body = c;
  if (!body || !body->children) return;
  // The page's start counts only in a page parted by breaks: a page that
  // merely opens with a bold line is no book in one page.
  std::vector<xmlNodePtr> starts = {body->children};
  ForEachElement(body, [&](xmlNodePtr n) {
    if (IsNewPage(n)) starts.push_back(n);
  });
  std::vector<std::pair<xmlNodePtr, std::string>> found;
  std::unordered_set<xmlNodePtr> seen;
  for (xmlNodePtr start : starts) {
    const auto [element, run] = TitleLineFrom(start, body);
    if (!element || !seen.insert(element).second || !IsTitleRun(run)) continue;
    std::string label;
    for (xmlNodePtr n : run) label += LabelOf(n) + " ";
    label = Bounded(CollapseSpace(label));
    if (!label.empty()) found.emplace_back(element, std::move(label));
  }
  if (found.empty() || (found.size() == 1 && found.front().first == TitleLineFrom(body->children, body).first)) return;
  int generated = 0;
  for (auto& [element, label] : found) {
    std::optional<std::string> id = Attribute(element, "id");
    if (!id) {
      id = taken.Unique("t-" + std::to_string(++generated));
      xmlSetProp(element, X("id"), X(id->c_str()));
    }
    lines.push_back({1, std::move(label), *id});
  }
}

}  // namespace

Page::Page(std::string_view utf8, size_t maxElements, size_t partBytes, bool xhtml) {
  InitXml();
  if (xhtml && !utf8.empty()) doc_ = ReadXhtml(utf8, maxElements);
  if (!doc_ && !utf8.empty()) {
    const std::string bounded = BoundMarkup(utf8, facts_.cuts, maxElements);
    htmlParserCtxtPtr ctxt = htmlNewParserCtxt();
    if (!ctxt) throw std::bad_alloc();
    doc_ = htmlCtxtReadMemory(ctxt, bounded.data(), static_cast<int>(bounded.size()), nullptr, "UTF-8",
                              HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                  HTML_PARSE_IGNORE_ENC | HTML_PARSE_COMPACT);
    htmlFreeParserCtxt(ctxt);
  }
  if (!doc_) return;
  PrepareIds();
  CollectFacts();
  if (partBytes > 0) PlanParts(xmlDocGetRootElement(doc_), partBytes);
}

Page::~Page() {
  if (doc_) xmlFreeDoc(doc_);
}

// Ids first as the page writes them (id, and NAME on anchors), then the
// headings' own, so that a generated id never takes a name the page uses.
void Page::PrepareIds() {
  xmlNodePtr root = xmlDocGetRootElement(doc_);
  TakenIds taken;
  // Names an empty anchor gives to the block after it.
  std::unordered_map<xmlNodePtr, std::vector<std::string>> given;
  ForEachElement(root, [&](xmlNodePtr n) {
    std::vector<std::string> names;
    if (auto id = Attribute(n, "id")) names.push_back(Trim(XmlText(*id, true)));
    if (NameOf(n) == "a")
      if (auto name = Attribute(n, "name")) names.push_back(Trim(XmlText(*name, true)));
    xmlUnsetProp(n, X("name"));
    xmlUnsetProp(n, X("id"));
    std::erase(names, std::string());
    if (const auto it = given.find(n); it != given.end() && names.empty()) names = std::move(it->second);
    if (names.empty()) return;
    bool wasAnchor = false;
    // An empty anchor has no place on a screen, so reading systems cannot
    // go to it: the place it marks before a block (<A NAME=c1></A><H2>) is
    // that block's.
    if (NameOf(n) == "a" && !Shows(n)) {
      if (xmlNodePtr next = NextBlock(n); next && !xmlHasProp(next, X("id"))) {
        given[next] = std::move(names);
        return;
      }
      // At the start of a block (<H2><A NAME=c1></A>One</H2>), it is the
      // block's place.
      if (xmlNodePtr block = BlockBegun(n)) {
        n = block;
        wasAnchor = true;
      }
    }
    const bool anchor = NameOf(n) == "a";
    const std::string id = taken.Unique(SanitizeId(names.front()));
    xmlSetProp(n, X("id"), X(id.c_str()));
    // What a contents entry for the place would say: an anchor's text, else
    // the block it names or the line it begins.
    if (anchor || wasAnchor || given.count(n))
      if (std::string text = anchor && !Shows(n) ? LineAfter(n) : LabelOf(n); !text.empty())
        facts_.anchorTexts.emplace(id, std::move(text));
    for (const std::string& name : names) facts_.ids.emplace(name, id);
  });
  int generated = 0;
  bool headed = false;
  ForEachElement(root, [&](xmlNodePtr n) {
    const int level = HeadingLevel(NameOf(n));
    if (level == 0 || level > kNavHeadingLevels) return;
    headed = true;
    if (xmlHasProp(n, X("id"))) return;
    const std::string id = taken.Unique("h-" + std::to_string(++generated));
    xmlSetProp(n, X("id"), X(id.c_str()));
    facts_.generatedIds.insert(id);
  });
  if (!headed) FindTitleLines(root, taken, facts_.titleLines);
  ForEachElement(root, [&](xmlNodePtr n) {
    if (auto id = Attribute(n, "id")) facts_.idOrder.emplace(*id, facts_.idOrder.size());
  });
  for (const auto& [name, id] : facts_.ids) {
    const auto [it, added] = facts_.foldedIds.emplace(LowerAscii(name), id);
    if (!added && it->second != id) it->second.clear();
  }
}

void Page::CollectFacts() {
  xmlNodePtr root = xmlDocGetRootElement(doc_);
  bool titled = false;
  size_t text = 0;  // bytes of text before the node
  facts_.idOffsets.assign(facts_.idOrder.size(), 0);
  // Whether the line so far shows anything, and how many no-break spaces
  // it begins with.
  bool lineShows = false;
  int lineIndent = 0;
  const auto leadingSpaces = [&](std::string_view t) {
    for (size_t i = 0; i < t.size() && !lineShows; ++i) {
      if (t.substr(i, 2) == "\xC2\xA0") {
        ++lineIndent;
        ++i;
      } else if (!IsHtmlSpace(t[i])) {
        lineShows = true;
      }
    }
  };
  ForEachNode(root, [&](xmlNodePtr n) {
    if (IsText(n)) {
      const std::string_view t(n->content ? reinterpret_cast<const char*>(n->content) : "", TextLength(n));
      leadingSpaces(t);
      text += t.size();
      return false;
    }
    if (n->type != XML_ELEMENT_NODE) return false;
    const std::string_view name = NameOf(n);
    if (EndsLine(n)) lineShows = false, lineIndent = 0;
    if (auto id = Attribute(n, "id"))
      if (const auto at = facts_.idOrder.find(*id); at != facts_.idOrder.end()) facts_.idOffsets[at->second] = text;
    if (name == "style" && facts_.styleText.size() < kMaxStyleText) {
      facts_.styleText += RawTextOf(n).substr(0, kMaxStyleText - facts_.styleText.size());
      facts_.styleText += '\n';
    }
    if (name == "script" || name == "style") return false;
    if (name == "title") {
      if (!titled) facts_.title = LabelOf(n);
      titled = true;
      return false;
    }
    if (const int level = HeadingLevel(name)) {
      std::string label = LabelOf(n);
      if (!label.empty())
        facts_.headings.push_back({level, std::move(label), level <= kNavHeadingLevels ? *Attribute(n, "id") : ""});
    } else if (name == "a") {
      if (auto href = Attribute(n, "href")) {
        int lists = 0;
        for (xmlNodePtr p = n->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent) {
          const Role role = RuleFor(NameOf(p)).role;
          lists += role == Role::List || role == Role::DefList || NameOf(p) == "blockquote";
        }
        // The spaces the link's own text begins with set it in as well.
        if (!lineShows) leadingSpaces(RawTextOf(n).substr(0, 64));
        facts_.links.push_back({*href, LabelOf(n), text, kListIndent * lists + lineIndent});
      }
    } else if (name == "img") {
      if (auto src = Attribute(n, "src")) {
        facts_.images.push_back(*src);
        images_.push_back(n);
      }
    } else if (name == "link") {
      if (LowerAscii(Attribute(n, "rel").value_or("")).find("stylesheet") != std::string::npos)
        if (auto href = Attribute(n, "href")) facts_.styleSheets.push_back(*href);
    }
    return true;
  });
  facts_.textBytes = text;
  CountLeadingImages(root);
}

// Walks every node in document order, without recursion, until the first
// text of the body that is more than white space.
void Page::CountLeadingImages(xmlNodePtr root) {
  xmlNodePtr n = root;
  while (n) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      bool inBody = false;
      for (xmlNodePtr p = n->parent; p && !inBody; p = p->parent) inBody = NameOf(p) == "body";
      if (inBody && !Trim(RawTextOf(n)).empty()) return;
    } else if (n->type == XML_ELEMENT_NODE && NameOf(n) == "img" && xmlHasProp(n, X("src"))) {
      ++facts_.leadingImages;
    }
    const std::string_view name = NameOf(n);
    if (n->children && n->type == XML_ELEMENT_NODE && name != "head" && name != "script" && name != "style") {
      n = n->children;
      continue;
    }
    while (n && n != root && !n->next) n = n->parent;
    if (!n || n == root) break;
    n = n->next;
  }
}

// Two walks in document order: the first weighs the page, the second places
// the cuts. Ids are counted as PrepareIds ordered them (every element, those
// left out of the output too), so that a part knows the ids it holds before
// any output is made.
void Page::PlanParts(xmlNodePtr root, size_t partBytes) {
  size_t total = 0, totalContent = 0;
  bool newPage = false;
  ForEachNode(root, [&](xmlNodePtr n) {
    if (Dropped(n)) return false;
    total += Weight(n);
    totalContent += ContentWeight(n);
    newPage = newPage || IsNewPage(n);
    return true;
  });
  const size_t blockBytes = std::max<size_t>(partBytes / 4, 1);
  facts_.firstPartBytes = total;
  if (total <= blockBytes && !newPage) return;
  // Parts of one size, each about `partBytes` or less; one may end at a
  // heading once it is half that. A block laid out as one (a paragraph,
  // preformatted text, a table) is cut into pieces of about `blockBytes`.
  const bool sized = total > partBytes;
  const size_t target = sized ? total / ((total + partBytes - 1) / partBytes) + 1 : SIZE_MAX;
  const size_t minRest = (sized ? target : blockBytes) / 4;  // no sliver of a part at the end
  constexpr size_t kNone = SIZE_MAX;

  // Among the children of one element: whether the document may be cut
  // there (between the rows only, in a table), what came before, where the
  // block they are in began, and where a run of nodes with nothing to read
  // began (a cut before a heading goes before the anchors that lead to it).
  struct Level {
    bool cuts = false;
    bool rowsOnly = false;
    size_t blockStart = kNone;
    bool afterRule = false;
    bool afterBlock = false;  // after a block, a row or a line break
    bool afterBlank = false;  // after text that ends in a blank
    xmlNodePtr runStart = nullptr;
    size_t runIds = 0, runPos = 0, runContent = 0;
  };
  std::vector<Level> levels;
  size_t ids = 0;          // ids before the current node
  size_t pos = 0;          // weight of the page before the current node
  size_t partStart = 0;    // where the part began
  size_t content = 0;      // content of the part before the current node
  size_t contentSeen = 0;  // content of the page before the current node
  const auto cut = [&](xmlNodePtr node, size_t offset, bool drops, size_t idsBefore, size_t at) {
    if (breaks_.empty()) facts_.firstPartBytes = at;
    breaks_.push_back({node, offset, drops});
    facts_.partIds.push_back(idsBefore);
    partStart = at;
    for (Level& l : levels) l.runStart = nullptr;  // a run before a cut stays before it
  };
  const auto room = [&] { return breaks_.size() + 1 < kMaxPageParts; };
  const auto countIds = [&](xmlNodePtr n) {
    if (n->type == XML_ELEMENT_NODE && xmlHasProp(n, X("id"))) ++ids;
  };

  countIds(root);
  levels.push_back({CutsAcross(root)});
  xmlNodePtr n = root->children;
  while (n) {
    Level& level = levels.back();
    const std::string_view name = NameOf(n);
    const bool element = n->type == XML_ELEMENT_NODE;
    const Role role = element ? RuleFor(name).role : Role::Unwrap;
    // Whether the elements around `n` may be cut, and `n` may begin a part
    // (the output's own body and head cannot).
    const bool around = level.cuts && levels.size() < static_cast<size_t>(kMaxDepth);
    const bool here = around && name != "body" && name != "head" && (element || IsText(n)) &&
                      (!level.rowsOnly || (name == "tr" && level.afterBlock));
    const size_t since = pos - partStart;
    bool descend = false;
    if (element && Dropped(n)) {
      // Left out of the output but for its ids, which stay in place.
      ForEachElement(n, countIds);
    } else if (IsNewPage(n)) {
      if (content == 0 || contentSeen == totalContent) {
        spareRules_.push_back(n);  // a new page with nothing before or after it would be a blank one
      } else if (here && room()) {
        cut(n, 0, true, ids, pos);
        content = 0;
      }
      ForEachElement(n, countIds);
      level.runStart = nullptr;
      level.afterRule = true;
    } else if (!Shows(n)) {
      if (name == "hr" || name == "br") {
        // A run of nothing to read begins after a rule or a line break.
        level.runStart = nullptr;
        (name == "hr" ? level.afterRule : level.afterBlock) = true;
      } else if (!level.runStart) {
        level.runStart = n;
        level.runIds = ids, level.runPos = pos, level.runContent = content;
      }
      countIds(n);
      pos += Weight(n);
      descend = element;
    } else {
      const bool inBlock = level.blockStart != kNone;
      const size_t blockSince = inBlock ? pos - std::max(level.blockStart, partStart) : 0;
      const bool full = (sized && since >= target) || (inBlock && blockSince >= blockBytes);
      const bool heading =
          !inBlock &&
          ((element && HeadingLevel(name) >= 1 && HeadingLevel(name) <= kNavHeadingLevels) || level.afterRule);
      const bool block = (element && IsBlockRole(role)) || level.afterBlock;
      // Within a paragraph, between words.
      const bool words = inBlock && (level.afterBlank || (IsText(n) && n->content && IsBlank(n->content[0])));
      if (here && content > 0 && totalContent - contentSeen >= minRest && room() &&
          ((heading && sized && since >= target / 2) || ((heading || block || words) && full))) {
        if (level.runStart) {
          cut(level.runStart, 0, false, level.runIds, level.runPos);
          content -= level.runContent;
        } else {
          cut(n, 0, false, ids, pos);
          content = 0;
        }
      }
      level.runStart = nullptr;
      level.afterRule = false;
      level.afterBlock = element && IsBlockRole(role);
      countIds(n);
      if (IsText(n)) {
        // A long text is cut within itself, after a line, a sentence or a
        // word, where the part or its block is full; one shorter than half
        // a block ends soon enough for a cut after it.
        const std::string_view text(reinterpret_cast<const char*>(n->content), TextLength(n));
        const size_t blockStart = inBlock ? level.blockStart : pos;
        size_t from = 0;
        for (;;) {
          // What the block and the part still take from where the rest begins.
          const size_t inBlock = pos + from - std::max(blockStart, partStart), inPart = pos + from - partStart;
          size_t fits = blockBytes > inBlock ? blockBytes - inBlock : 0;
          if (sized) fits = std::min(fits, target > inPart ? target - inPart : 0);
          if (!here || !room() || text.size() - from <= std::max(fits, blockBytes / 2)) break;
          const size_t end = CutInText(text, from, from + fits);
          if (end == std::string_view::npos || totalContent - contentSeen - end < minRest) break;
          cut(n, end, false, ids, pos + end);
          content = 0;
          from = end;
        }
        level.afterBlank = !text.empty() && IsBlank(static_cast<xmlChar>(text.back()));
        content += ContentWeight(n) ? text.size() - from : 0;
      } else {
        level.afterBlank = false;
        content += ContentWeight(n);
        descend = element;
      }
      pos += Weight(n);
      contentSeen += ContentWeight(n);
    }
    if (descend && n->children) {
      // A paragraph's words are one block, and so are a table's rows.
      Level inner;
      const bool table = name == "table" && CleanTable(n);
      inner.cuts = around && (CutsAcross(n) || table || (level.rowsOnly && name == "tbody"));
      inner.rowsOnly = table || (level.rowsOnly && name == "tbody");
      if (table || (role == Role::Block && !HeadingLevel(name)))
        inner.blockStart = pos;
      else if (role == Role::Inline || role == Role::Unwrap || inner.rowsOnly)
        inner.blockStart = level.blockStart;
      levels.push_back(inner);
      n = n->children;
      continue;
    }
    while (n && !n->next) {
      n = n->parent;
      levels.pop_back();
      if (n == root) n = nullptr;
    }
    if (n) n = n->next;
  }
}

}  // namespace quarvel::book
