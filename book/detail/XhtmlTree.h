// SPDX-License-Identifier: MIT
#pragma once
// What the steps of writing a page as XHTML share: libxml2's strings and
// element tests. book/'s own; included only from book/.

#include <libxml/tree.h>

#include <string>

#include "book/Dom.h"

namespace quarvel::book::detail {

inline const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
inline const xmlChar* X(const std::string& s) { return X(s.c_str()); }

inline bool IsElement(xmlNodePtr n, const char* name) { return n && n->type == XML_ELEMENT_NODE && NameOf(n) == name; }

}  // namespace quarvel::book::detail
