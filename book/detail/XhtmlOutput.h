// SPDX-License-Identifier: MIT
#pragma once
// What is done to a page's body rebuilt as XHTML before it is written: loose
// text put into blocks, long texts shortened, the body cut into its parts
// where the marks stand, and the documents serialized. book/'s own; included
// only from book/.

#include <libxml/tree.h>

#include <string>
#include <vector>

namespace quarvel::book::detail {

struct DocFree {
  void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};

// Text and inline elements between the body's blocks, each run put into a
// division of its own (a body of text alone stays as it is).
void WrapLoose(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr body);
// Texts longer than reading systems take in one node shortened into runs.
void ShortenTexts(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr body);
// `doc` as UTF-8 bytes. Raises std::bad_alloc.
std::string Dump(xmlDocPtr doc);
// Moves every cut up until it is a child of `body`, closing and opening
// again the elements around it.
void LiftCuts(xmlNodePtr body, const std::vector<xmlNodePtr>& cuts);
// The documents `doc` makes cut at `cuts`, the children of `body`: each
// with the head, the body's attributes and the part's content.
std::vector<std::string> DumpParts(xmlDocPtr doc, xmlNodePtr body, const std::vector<xmlNodePtr>& cuts);

}  // namespace quarvel::book::detail
