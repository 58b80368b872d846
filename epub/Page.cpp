// SPDX-License-Identifier: MIT
#include "epub/Page.h"

#include <libxml/HTMLparser.h>

#include <mutex>
#include <optional>
#include <unordered_set>

#include "epub/Text.h"

namespace quarvel::epub {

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

void AppendText(xmlNodePtr n, std::string& out) {
  xmlChar* content = xmlNodeGetContent(n);
  if (content) {
    out += reinterpret_cast<const char*>(content);
    xmlFree(content);
  }
}

}  // namespace

std::string_view NameOf(xmlNodePtr n) {
  return n && n->name ? std::string_view(reinterpret_cast<const char*>(n->name)) : std::string_view();
}

std::optional<std::string> Attribute(xmlNodePtr n, const char* name) {
  xmlChar* value = xmlGetProp(n, X(name));
  if (!value) return std::nullopt;
  std::string s(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return s;
}

std::string TextOf(xmlNodePtr n) {
  std::string text;
  AppendText(n, text);
  return CollapseSpace(XmlText(text, true));
}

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

std::string PageFacts::Label() const {
  if (!title.empty()) return title;
  return headings.empty() ? std::string() : headings.front().text;
}

Page::Page(std::string_view utf8, size_t maxElements) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  if (!utf8.empty()) {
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
}

Page::~Page() {
  if (doc_) xmlFreeDoc(doc_);
}

// Ids first as the page writes them (id, and NAME on anchors), then the
// headings' own, so that a generated id never takes a name the page uses.
void Page::PrepareIds() {
  xmlNodePtr root = xmlDocGetRootElement(doc_);
  TakenIds taken;
  ForEachElement(root, [&](xmlNodePtr n) {
    std::vector<std::string> names;
    if (auto id = Attribute(n, "id")) names.push_back(Trim(XmlText(*id, true)));
    if (NameOf(n) == "a")
      if (auto name = Attribute(n, "name")) names.push_back(Trim(XmlText(*name, true)));
    xmlUnsetProp(n, X("name"));
    xmlUnsetProp(n, X("id"));
    std::erase(names, std::string());
    if (names.empty()) return;
    const std::string id = taken.Unique(SanitizeId(names.front()));
    xmlSetProp(n, X("id"), X(id.c_str()));
    if (NameOf(n) == "a") facts_.anchorTexts.emplace(id, TextOf(n));
    for (const std::string& name : names) facts_.ids.emplace(name, id);
  });
  int generated = 0;
  ForEachElement(root, [&](xmlNodePtr n) {
    const int level = HeadingLevel(NameOf(n));
    if (level == 0 || level > kNavHeadingLevels || xmlHasProp(n, X("id"))) return;
    const std::string id = taken.Unique("h-" + std::to_string(++generated));
    xmlSetProp(n, X("id"), X(id.c_str()));
  });
  ForEachElement(root, [&](xmlNodePtr n) {
    if (auto id = Attribute(n, "id")) facts_.idOrder.emplace(*id, facts_.idOrder.size());
  });
}

void Page::CollectFacts() {
  xmlNodePtr root = xmlDocGetRootElement(doc_);
  bool titled = false;
  ForEachElement(root, [&](xmlNodePtr n) {
    const std::string_view name = NameOf(n);
    if (name == "title" && !titled) {
      facts_.title = TextOf(n);
      titled = true;
    } else if (const int level = HeadingLevel(name)) {
      std::string text = TextOf(n);
      if (!text.empty())
        facts_.headings.push_back({level, std::move(text), level <= kNavHeadingLevels ? *Attribute(n, "id") : ""});
    } else if (name == "a") {
      if (auto href = Attribute(n, "href")) facts_.links.push_back({*href, TextOf(n)});
    } else if (name == "img") {
      if (auto src = Attribute(n, "src")) {
        facts_.images.push_back(*src);
        images_.push_back(n);
      }
    }
  });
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
      std::string text;
      AppendText(n, text);
      if (inBody && !Trim(text).empty()) return;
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

}  // namespace quarvel::epub
