// SPDX-License-Identifier: MIT
#pragma once
// libxml2 documents for the writer: markup parsed as XHTML or HTML, and the
// few questions the writer asks of an element, names compared without
// their namespace and case.

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace quarvel::rbwriter {

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// `markup` as XML (when `xhtml`) and, when that fails or is not asked for,
// through the HTML parser, which takes any tag soup. Never fetches anything
// from the network nor expands external entities. Null only when libxml2
// gives up (empty input, no memory).
Doc ParseMarkup(std::string_view markup, bool xhtml, const std::string& encoding = {});
// An XML document (a package document, a container file); null when it is
// not well-formed.
Doc ParseXml(std::string_view bytes);

// The element's name without its prefix, in lower case.
std::string NameOf(const xmlNode* node);
// The value of the attribute `name` (compared without prefix and case), or
// empty.
std::string AttributeOf(const xmlNode* node, std::string_view name);
bool HasAttribute(const xmlNode* node, std::string_view name);
// All the text beneath `node`.
std::string TextOf(const xmlNode* node);
// `text` with leading and trailing white space removed and inner runs of it
// made one blank.
std::string Collapsed(std::string_view text);
// The first element beneath `node` (depth first) named `name`, or null.
xmlNode* FindElement(xmlNode* node, std::string_view name);

}  // namespace quarvel::rbwriter
