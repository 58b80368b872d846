// SPDX-License-Identifier: MIT
#include "rbwriter/Markup.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <climits>

#include "base/Text.h"

namespace quarvel::rbwriter {

namespace {

// Parses markup into libxml2 trees and answers questions about their nodes. `ParseMarkup` tries
// the strict XML parser first where it may, then the forgiving HTML one; both results come back as
// an owning `Doc`. The queries compare names without prefix or case, so callers need not know
// which parser built the tree. Nodes returned by `FindElement` belong to the document and die with
// its `Doc`.
constexpr int kXmlOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
constexpr int kHtmlOptions =
    HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_COMPACT;

// ASCII blanks only: a UTF-8 no-break space counts as text.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

Doc ParseXml(std::string_view bytes) {
  // libxml2 takes the length as an int, so a longer input would be cut or turn negative in the
  // cast.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  return Doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, kXmlOptions));
}

Doc ParseMarkup(std::string_view markup, bool xhtml, const std::string& encoding) {
  if (markup.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  // A caller that names an encoding goes straight to the HTML parser, even for XHTML.
  if (xhtml && encoding.empty()) {
    Doc doc = ParseXml(markup);
    if (doc && xmlDocGetRootElement(doc.get()) != nullptr) return doc;
  }
  // The HTML parser wants something to parse.
  const std::string_view text = markup.empty() ? std::string_view("<html></html>") : markup;
  return Doc(htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr,
                            encoding.empty() ? nullptr : encoding.c_str(), kHtmlOptions));
}

// "svg:Image" gives "image"; a node without a name gives an empty string.
std::string NameOf(const xmlNode* node) {
  if (node == nullptr || node->name == nullptr) return {};
  std::string_view name(reinterpret_cast<const char*>(node->name));
  if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return LowerAscii(name);
}

namespace {

const xmlAttr* FindAttribute(const xmlNode* node, std::string_view name) {
  // Only element nodes have a valid `properties` field. `name` must be in lower case, as only the
  // attribute's own name is lowered.
  if (node == nullptr || node->type != XML_ELEMENT_NODE) return nullptr;
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    std::string_view n(reinterpret_cast<const char*>(a->name));
    // The HTML parser keeps a prefix in the name ("epub:type"), XML apart.
    if (const size_t colon = n.rfind(':'); colon != std::string_view::npos) n.remove_prefix(colon + 1);
    if (LowerAscii(n) == name) return a;
  }
  return nullptr;
}

}  // namespace

// Tells an attribute with an empty value from an absent one, which `AttributeOf` cannot.
bool HasAttribute(const xmlNode* node, std::string_view name) { return FindAttribute(node, name) != nullptr; }

std::string AttributeOf(const xmlNode* node, std::string_view name) {
  const xmlAttr* a = FindAttribute(node, name);
  if (a == nullptr) return {};
  std::string value;
  for (const xmlNode* c = a->children; c != nullptr; c = c->next)
    if (c->content != nullptr) value += reinterpret_cast<const char*>(c->content);
  return value;
}

std::string TextOf(const xmlNode* node) {
  std::string text;
  if (node == nullptr) return text;
  if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
    if (node->content != nullptr) text += reinterpret_cast<const char*>(node->content);
    return text;
  }
  // Iterative, so that deep markup cannot exhaust the stack.
  const xmlNode* at = node->children;
  while (at != nullptr) {
    if ((at->type == XML_TEXT_NODE || at->type == XML_CDATA_SECTION_NODE) && at->content != nullptr)
      text += reinterpret_cast<const char*>(at->content);
    // Only elements are entered: the children of an entity reference lead to its declaration,
    // outside this subtree.
    if (at->type == XML_ELEMENT_NODE && at->children != nullptr) {
      at = at->children;
      continue;
    }
    while (at != nullptr && at->next == nullptr) {
      at = at->parent;
      // Stops before the siblings of `node` are reached. For <p>a<b>c</b></p> the climb from "c"
      // passes b, arrives at p and returns "ac".
      if (at == node) return text;
    }
    if (at != nullptr) at = at->next;
  }
  return text;
}

std::string Collapsed(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (IsBlank(c)) {
      // The blank is held back until more text follows, so leading and trailing runs vanish: "  a
      // \n b " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

xmlNode* FindElement(xmlNode* node, std::string_view name) {
  if (node == nullptr) return nullptr;
  xmlNode* at = node;
  while (at != nullptr) {
    // `node` itself is tested too, and `name` must be in lower case.
    if (at->type == XML_ELEMENT_NODE && NameOf(at) == name) return at;
    if ((at->type == XML_ELEMENT_NODE || at->type == XML_DOCUMENT_NODE || at->type == XML_HTML_DOCUMENT_NODE) &&
        at->children != nullptr) {
      at = at->children;
      continue;
    }
    while (at != nullptr && at != node && at->next == nullptr) at = at->parent;
    // Back at `node` the subtree is exhausted; going on would search its siblings.
    if (at == nullptr || at == node) return nullptr;
    at = at->next;
  }
  return nullptr;
}

}  // namespace quarvel::rbwriter
