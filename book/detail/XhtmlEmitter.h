// SPDX-License-Identifier: MIT
#pragma once
// A parsed page rebuilt as XHTML: each element as its role has it
// (book/Elements.h), presentation turned into classes of the style sheet,
// tables and lists given the content their models allow, ids kept, and the
// places where a long page is cut into parts marked. book/'s own; included
// only from book/.

#include <libxml/tree.h>

#include <vector>

#include "book/Page.h"
#include "book/Styles.h"
#include "book/Xhtml.h"

namespace quarvel::book::detail {

// Rebuilds the content of `page` into `body`, an element of `out` in the
// namespace `ns`. With `split`, marks where the page's parts begin (as
// book/Page.h plans them) and returns those marks, in order; else returns
// none. Raises std::bad_alloc.
std::vector<xmlNodePtr> EmitBody(const Page& page, const XhtmlSettings& settings, StyleSheet& styles, xmlDocPtr out,
                                 xmlNsPtr ns, xmlNodePtr body, bool split);

}  // namespace quarvel::book::detail
