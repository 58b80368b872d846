// SPDX-License-Identifier: MIT
#include "book/Dom.h"

#include <libxml/parser.h>

#include <climits>
#include <mutex>

#include "base/Text.h"
#include "book/Encoding.h"

namespace quarvel::book {

namespace {

// Parses XML with libxml2 and reads names, attributes and text out of the resulting trees, which
// it leaves unchanged. The walks in RawTextOf, LabelOf and FindElement follow child, sibling and
// parent pointers instead of recursing, so deeply nested markup costs no call stack. TextOf and
// Label then clean the raw text through XmlText and CollapseSpace.
std::string_view AttributeName(const xmlAttr* a) {
  return a->name ? std::string_view(reinterpret_cast<const char*>(a->name)) : std::string_view();
}

std::string_view WithoutPrefix(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool IsText(const xmlNode* n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }

}  // namespace

// The view points into the node's own name, so it must not outlive the tree. A null or nameless
// node gives an empty view.
std::string_view NameOf(const xmlNode* n) {
  return n && n->name ? std::string_view(reinterpret_cast<const char*>(n->name)) : std::string_view();
}

std::string LocalName(const xmlNode* n) { return LowerAscii(WithoutPrefix(NameOf(n))); }

std::optional<std::string> Attribute(const xmlNode* n, std::string_view name) {
  return Attribute(n, name, kMaxAttributeBytes);
}

// An exact match wins over a looser one wherever it stands: asked for "href", an element with
// xlink:href before href gives the latter. The second pass lowers the attribute's name but not
// `name`, which must therefore be lower case to match there. An attribute without text gives an
// empty string, not nullopt.
std::optional<std::string> Attribute(const xmlNode* n, std::string_view name, size_t limit) {
  if (!n || n->type != XML_ELEMENT_NODE) return std::nullopt;
  const xmlAttr* found = nullptr;
  for (const xmlAttr* a = n->properties; a && !found; a = a->next)
    if (AttributeName(a) == name) found = a;
  for (const xmlAttr* a = n->properties; a && !found; a = a->next)
    if (LowerAscii(WithoutPrefix(AttributeName(a))) == name) found = a;
  if (!found) return std::nullopt;
  std::string value;
  for (const xmlNode* c = found->children; c; c = c->next) {
    if (!IsText(c) || !c->content) continue;
    value += reinterpret_cast<const char*>(c->content);
    if (value.size() >= limit) {
      value.resize(limit);
      break;
    }
  }
  return value;
}

std::string RawTextOf(const xmlNode* node) {
  std::string text;
  if (!node) return text;
  if (IsText(node)) {
    if (node->content) text += reinterpret_cast<const char*>(node->content);
    return text;
  }
  const xmlNode* at = node->children;
  while (at) {
    if (IsText(at) && at->content) text += reinterpret_cast<const char*>(at->content);
    if (at->type == XML_ELEMENT_NODE && at->children) {
      at = at->children;
      continue;
    }
    // Climbs from a last child to the nearest ancestor with a next sibling. In <p><b>a</b>c</p>,
    // the walk goes from "a" up to b, then on to "c"; reaching `node` ends it, so text after
    // `node` is not taken.
    while (at && !at->next) {
      at = at->parent;
      if (at == node) return text;
    }
    if (at) at = at->next;
  }
  return text;
}

std::string TextOf(const xmlNode* n) { return CollapseSpace(XmlText(RawTextOf(n), true)); }

std::string LabelOf(const xmlNode* node, size_t most) {
  // Blanks that collapse away, and what XmlText leaves out, make the text
  // read longer than the label; so much more is read.
  const size_t enough = 4 * most + 64;
  std::string text;
  const auto add = [&](const xmlNode* n) {
    if (IsText(n) && n->content)
      text += reinterpret_cast<const char*>(n->content);
    else if (n->type == XML_ELEMENT_NODE && NameOf(n) == "br")
      text += ' ';
  };
  if (!node) return text;
  add(node);
  size_t seen = 0;  // nodes: one of many empty elements adds no text
  // Bytes and visited nodes share one allowance: with `most` 100, `enough` is 464, so a run of
  // empty elements ends the walk after 463 nodes. A text node is added whole, and Label makes the
  // final cut.
  for (const xmlNode* at = node->type == XML_ELEMENT_NODE ? node->children : nullptr;
       at && text.size() + ++seen < enough;) {
    add(at);
    if (at->type == XML_ELEMENT_NODE && at->children) {
      at = at->children;
      continue;
    }
    while (at && at != node && !at->next) at = at->parent;
    if (!at || at == node) break;
    at = at->next;
  }
  return Label(text, most);
}

std::string Label(std::string_view text, size_t most) {
  std::string spaced;
  spaced.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // C2 A0 is the no-break space in UTF-8; as a plain blank it can collapse with its neighbours.
    if (text[i] == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      spaced += ' ';
      ++i;
    } else {
      spaced += text[i];
    }
  }
  return Bounded(CollapseSpace(XmlText(spaced, true)), most);
}

// Searches `node` itself and then its descendants in document order, not its siblings. Names are
// compared without prefix and in lower case, so `name` must be lower case.
xmlNodePtr FindElement(xmlNodePtr node, std::string_view name) {
  xmlNodePtr at = node;
  while (at) {
    if (at->type == XML_ELEMENT_NODE && LocalName(at) == name) return at;
    if ((at->type == XML_ELEMENT_NODE || at->type == XML_DOCUMENT_NODE || at->type == XML_HTML_DOCUMENT_NODE) &&
        at->children) {
      at = at->children;
      continue;
    }
    while (at && at != node && !at->next) at = at->parent;
    if (!at || at == node) return nullptr;
    at = at->next;
  }
  return nullptr;
}

void InitXml() {
  static std::once_flag once;
  // Threads that arrive together wait here until the one initialization is done.
  std::call_once(once, [] { xmlInitParser(); });
}

Doc ParseXml(std::string_view bytes) {
  // libxml2 takes the length as an int, so a larger size must be refused before the cast.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  InitXml();
  return Doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
}

}  // namespace quarvel::book
