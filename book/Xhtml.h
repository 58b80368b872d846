// SPDX-License-Identifier: MIT
#pragma once
// One page as an XHTML content document: the page's tag soup, as the HTML
// parser recovered it, rebuilt element by element into markup that an EPUB 3
// reading system accepts. Only elements and attributes that XHTML knows are
// written; obsolete presentation becomes classes of the book's stylesheet;
// every element lands where the content model allows it (a block inside a
// paragraph becomes a span that shows as a block, a list's stray content an
// item of its own, a table's stray content moves before the table, as
// browsers show it). Nesting deeper than kMaxDepth is flattened to its text.

#include <libxml/tree.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "book/Accessibility.h"
#include "book/Elements.h"

namespace quarvel::book {

class Page;
class StyleSheet;

struct XhtmlSettings {
  std::string title;       // the document's <title>; should not be empty
  std::string language;    // lang and xml:lang of the document
  std::string stylesheet;  // href of the book's stylesheet
  // The href a link written in the page gets; nullopt drops the href and
  // keeps the link's text.
  std::function<std::optional<std::string>(const std::string& href)> link;
  // What a link written in the page leads to, in words (the heading it
  // points at, else the title of its page), for a link that shows nothing
  // to read: a picture without ALT. Empty when it leads nowhere in the book;
  // unset: such a link has no words.
  std::function<std::string(const std::string& href)> linkLabel;
  // The src an IMG element of the page gets; nullopt leaves the image out
  // and puts its ALT text in its place.
  std::function<std::optional<std::string>(xmlNodePtr img)> image;
  // Whether a picture the page gives no ALT is a rule or a spacer: it then
  // counts as decoration. Unset: none is.
  std::function<bool(xmlNodePtr img)> decorative;
  // When set, the pictures written and left out are counted into it.
  AccessFacts* access = nullptr;
  // For a view that sets text colours its own way, made readable on its
  // page (the reading window): a FONT colour with a hue is kept, as a class
  // of the style sheet (StyleSheet::ColorClasses), where a publication
  // leaves colours to the reader and emphasises words a hue marks out.
  bool keepColors = false;
};

// The page as a UTF-8 XHTML document. Classes for the values the page uses
// are made in `styles`. The ids the page prepared all appear in the output,
// each once, whatever becomes of the elements that carried them.
std::string ToXhtml(const Page& page, const XhtmlSettings& settings, StyleSheet& styles);
// The same cut where the page is to be cut (Page::Breaks): one document for
// each part, Facts().Parts() of them, each with the page's head; an id
// appears in the part Facts().PartOf names. The <HR NEW-PAGE> a part ends
// at is not written (its id is). Elements a cut falls in are closed before
// it and opened again, with their classes, after it.
std::vector<std::string> ToXhtmlParts(const Page& page, const XhtmlSettings& settings, StyleSheet& styles);

}  // namespace quarvel::book
