// SPDX-License-Identifier: MIT
#pragma once
// One HTML page parsed with libxml2's HTML parser (recovering from any tag
// soup) and prepared for conversion: every anchor name and id made a unique
// id fit for XHTML, and every h1..h3 given an id the navigation can point at.
// What the plan and the navigation need of a page is read from it here.

#include <libxml/tree.h>

#include "epub/Markup.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarvel::epub {

struct Heading {
  int level = 0;     // 1 .. 6
  std::string text;  // collapsed, not empty
  std::string id;    // its id in the output; empty for h4..h6
};

struct Link {
  std::string href;  // as written, entities resolved
  std::string text;  // collapsed
};

// What the plan and the navigation know of a page without converting it.
struct PageFacts {
  std::string title;                // <TITLE>, collapsed; may be empty
  std::vector<Heading> headings;    // h1..h6 with text, in document order
  std::vector<Link> links;          // every A with HREF, in document order
  std::vector<std::string> images;  // the SRC of every IMG that has one, in document order
  size_t leadingImages = 0;         // how many of them come before any text of the body
  // Anchor name or id as written -> the id it carries in the output; the
  // first element of a name keeps it.
  std::unordered_map<std::string, std::string> ids;
  // The id of every A that names a place -> the A's text (may be empty).
  std::unordered_map<std::string, std::string> anchorTexts;
  // Every id of the output -> its place among them in document order.
  std::unordered_map<std::string, size_t> idOrder;
  // What the page's markup lost to the bounds of a page (epub/Markup.h).
  MarkupCuts cuts;

  // The title, else the first heading's text; may be empty.
  std::string Label() const;
};

class Page {
 public:
  // Parses `utf8`, the page's text decoded and fit for XML, bounded as
  // BoundMarkup bounds it (to `maxElements` elements), and prepares the ids.
  // Never fails: the parser recovers from anything, and a text it makes
  // nothing of gives an empty page.
  explicit Page(std::string_view utf8, size_t maxElements = kMaxPageElements);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The parsed document; null for an empty page.
  xmlDocPtr Doc() const { return doc_; }
  const PageFacts& Facts() const { return facts_; }
  // The page's IMG elements with a SRC attribute, in document order (those
  // of Facts().images).
  const std::vector<xmlNodePtr>& Images() const { return images_; }

 private:
  void PrepareIds();
  void CollectFacts();
  void CountLeadingImages(xmlNodePtr root);

  xmlDocPtr doc_ = nullptr;
  PageFacts facts_;
  std::vector<xmlNodePtr> images_;
};

// Calls `f` for every element below and including `root`, in document order,
// without recursion.
template <typename F>
void ForEachElement(xmlNodePtr root, F f) {
  xmlNodePtr n = root;
  while (n) {
    if (n->type == XML_ELEMENT_NODE) f(n);
    if (n->children && n->type == XML_ELEMENT_NODE) {
      n = n->children;
      continue;
    }
    while (n && n != root && !n->next) n = n->parent;
    if (!n || n == root) break;
    n = n->next;
  }
}

// The element's name (lower case, as the HTML parser gives it).
std::string_view NameOf(xmlNodePtr n);
// The attribute's value, or nullopt when the element has none of that name.
std::optional<std::string> Attribute(xmlNodePtr n, const char* name);
// The collapsed text of the element and its descendants, made fit for XML.
std::string TextOf(xmlNodePtr n);

// An id fit for XHTML made from `name`: ASCII letters, digits, "-", "_" and
// "." (anything else becomes "_"), beginning with a letter ("id-" is put in
// front otherwise), at most 64 characters.
std::string SanitizeId(std::string_view name);

}  // namespace quarvel::epub
