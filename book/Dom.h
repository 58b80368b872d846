// SPDX-License-Identifier: MIT
#pragma once
// What every reader and writer asks of a document libxml2 parsed: its
// elements in order, their names and attributes, their text; and XML
// documents of a source (an EPUB's package) parsed safely.
//
// A document is hostile: an attribute or a text may refer to an entity
// declared in the document itself, whose replacement libxml2 keeps apart
// from the text; such references are left out, so that a small document
// that names one large entity thousands of times costs no more than its
// size. Nothing here fetches from the network or reads a file an entity
// names.

#include <libxml/tree.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "book/Bounded.h"

namespace quarvel::book {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// An attribute's value is held to this many bytes.
inline constexpr size_t kMaxAttributeBytes = 8 << 10;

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

// The element's name as parsed: lower case from the HTML parser, the local
// name (without its prefix) from the XML parser.
std::string_view NameOf(const xmlNode* n);
// The element's name without a prefix the HTML parser kept ("svg:image"),
// in lower case.
std::string LocalName(const xmlNode* n);

// The value of the attribute `name`: one of that name, else one whose name
// without its prefix is that name whatever its case (the HTML parser keeps
// "xlink:href" whole); nullopt when the element has none. At most
// kMaxAttributeBytes; entity references left out.
std::optional<std::string> Attribute(const xmlNode* n, std::string_view name);
// The same held to `limit` bytes instead: a value a caller reads whole (a
// picture in a data: address).
std::optional<std::string> Attribute(const xmlNode* n, std::string_view name, size_t limit);

// The text of the element and its descendants as it stands (entity
// references left out), without recursion.
std::string RawTextOf(const xmlNode* n);
// That text collapsed and made fit for XML.
std::string TextOf(const xmlNode* n);
// The text as a label (a heading, a link, a title) reads it: collapsed, a
// line break (BR) and a no-break space as a blank, made fit for XML, and
// held to `most` bytes (book/Bounded.h). Reads no more of the element than
// that takes.
std::string LabelOf(const xmlNode* n, size_t most = kMaxValueBytes);
// The text `text` (of a page, as parsed) as a label reads it.
std::string Label(std::string_view text, size_t most = kMaxValueBytes);

// The first element at or beneath `node` (depth first) whose LocalName is
// `name`, or null.
xmlNodePtr FindElement(xmlNodePtr node, std::string_view name);

// An XML document of a source (a container file, a package document, a
// navigation document); null when it is not well-formed. Never reads what
// an entity names, nor the network.
Doc ParseXml(std::string_view bytes);

// Sets libxml2 up, once a process, on whichever thread comes first. Every
// entry into libxml2 that starts from nothing (a parse, a new document)
// calls it first: libxml2 sets its globals up on first use, and two threads
// doing that at once race.
void InitXml();

}  // namespace quarvel::book
