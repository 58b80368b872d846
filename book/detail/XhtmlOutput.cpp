// SPDX-License-Identifier: MIT
#include "book/detail/XhtmlOutput.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "book/Elements.h"
#include "book/Encoding.h"
#include "book/Language.h"
#include "book/Page.h"
#include "book/Styles.h"
#include "book/detail/XhtmlTree.h"

namespace quarvel::book::detail {

namespace {

constexpr char kContinuedClass[] = "cont";

// Whether the output node `n` is a block of the body.
bool IsBodyBlock(xmlNodePtr n) {
  static constexpr std::string_view kBlocks[] = {"p",   "div",     "h1",         "h2", "h3", "h4", "h5",    "h6",
                                                 "pre", "address", "blockquote", "ul", "ol", "dl", "table", "hr"};
  return n->type == XML_ELEMENT_NODE &&
         std::find(std::begin(kBlocks), std::end(kBlocks), NameOf(n)) != std::end(kBlocks);
}

// Reading systems find a place within a text from its start, so that a page
// turn within a text of tens of kilobytes took one seconds (and a text of
// 64 KB, ten): a longer text is written as spans of about this much, which
// show as it does.
constexpr size_t kTextRun = 2048;
// How far past kTextRun a span may go to end after a line or a blank.
constexpr size_t kTextRunSlack = 512;

// Where the span of `text` from `from` ends: after a line break or a blank
// a little past kTextRun, else at the start of the character there.
size_t TextRunEnd(std::string_view text, size_t from) {
  size_t end = from + kTextRun;
  if (end >= text.size()) return text.size();
  const std::string_view ahead = text.substr(end, kTextRunSlack);
  for (const char c : {'\n', ' '})
    if (const size_t at = ahead.find(c); at != std::string_view::npos) return end + at + 1;
  while (end > from + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

// Text and inline elements between the body's blocks, each run put into a
// division of its own: some reading systems run such text into the
// paragraph before it. A body of text alone stays as it is.
void WrapLoose(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr body) {
  bool blocks = false;
  for (xmlNodePtr c = body->children; c && !blocks; c = c->next) blocks = IsBodyBlock(c);
  if (!blocks) return;
  // Only a run with something to read or see: markers of ids stay as they are.
  const auto shows = [](xmlNodePtr n) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) return !IsBlankText(n);
    if (n->type != XML_ELEMENT_NODE) return false;
    bool found = false;
    ForEachElement(n, [&](xmlNodePtr e) {
      if (NameOf(e) == "img" || NameOf(e) == "br") found = true;
      for (xmlNodePtr t = e->children; t && !found; t = t->next)
        found = (t->type == XML_TEXT_NODE || t->type == XML_CDATA_SECTION_NODE) && !IsBlankText(t);
    });
    return found;
  };
  std::vector<xmlNodePtr> run;
  const auto flush = [&] {
    while (!run.empty() && IsBlankText(run.back())) run.pop_back();  // blank text after a run stays outside
    if (std::any_of(run.begin(), run.end(), shows)) {
      xmlNodePtr wrap = xmlNewDocNode(doc, ns, X("div"), nullptr);
      if (!wrap) throw std::bad_alloc();
      xmlAddPrevSibling(run.front(), wrap);
      for (xmlNodePtr n : run) {
        xmlUnlinkNode(n);
        xmlAddChild(wrap, n);
      }
    }
    run.clear();
  };
  for (xmlNodePtr c = body->children; c;) {
    xmlNodePtr next = c->next;
    if (IsBodyBlock(c))
      flush();
    else if (!run.empty() || !IsBlankText(c))
      run.push_back(c);
    c = next;
  }
  flush();
}

// Every text of `body` longer than kTextRun, as spans of about that.
void ShortenTexts(xmlDocPtr doc, xmlNsPtr ns, xmlNodePtr body) {
  std::vector<xmlNodePtr> texts;
  ForEachElement(body, [&](xmlNodePtr e) {
    for (xmlNodePtr t = e->children; t; t = t->next)
      if (t->type == XML_TEXT_NODE && t->content && static_cast<size_t>(xmlStrlen(t->content)) > kTextRun)
        texts.push_back(t);
  });
  for (xmlNodePtr t : texts) {
    const std::string_view text(reinterpret_cast<const char*>(t->content));
    for (size_t from = 0; from < text.size();) {
      const size_t end = TextRunEnd(text, from);
      xmlNodePtr span = xmlNewDocNode(doc, ns, X("span"), nullptr);
      xmlNodePtr run =
          xmlNewDocTextLen(doc, reinterpret_cast<const xmlChar*>(text.data() + from), static_cast<int>(end - from));
      if (!span || !run) throw std::bad_alloc();
      xmlAddChild(span, run);
      xmlAddPrevSibling(t, span);
      from = end;
    }
    xmlUnlinkNode(t);
    xmlFreeNode(t);
  }
}

std::string Dump(xmlDocPtr doc) {
  xmlChar* bytes = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &bytes, &size, "UTF-8");
  if (!bytes) throw std::bad_alloc();
  std::string xhtml(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  xmlFree(bytes);
  return xhtml;
}

// Moves every cut up until it is a child of `body`: each element around it
// is closed at the cut and opened again after it, as a copy without its id
// (the id stays where it was, before the cut) and, for a block, of the class
// that says it goes on, so that it opens without a gap or an indent of its
// own. An element the cut begins that has no id moves after the cut whole,
// one it ends stays before it. The last cut is moved first, so that each
// node is moved but once at each level.
void LiftCuts(xmlNodePtr body, const std::vector<xmlNodePtr>& cuts) {
  for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
    xmlNodePtr cut = *it;
    while (cut->parent != body) {
      xmlNodePtr parent = cut->parent;
      const bool parentAfter = !cut->prev && !xmlHasProp(parent, X("id"));
      if (!parentAfter && cut->next) {
        xmlNodePtr copy = xmlNewDocNode(parent->doc, parent->ns, parent->name, nullptr);
        if (!copy) throw std::bad_alloc();
        copy->properties = xmlCopyPropList(copy, parent->properties);
        xmlUnsetProp(copy, X("id"));
        if (IsBodyBlock(copy)) {
          const std::optional<std::string> classes = Attribute(copy, "class");
          xmlSetProp(copy, X("class"), X(classes ? *classes + " " + kContinuedClass : kContinuedClass));
        }
        while (xmlNodePtr moved = cut->next) {
          xmlUnlinkNode(moved);
          xmlAddChild(copy, moved);
        }
        xmlAddNextSibling(parent, copy);
      }
      xmlUnlinkNode(cut);
      if (parentAfter)
        xmlAddPrevSibling(parent, cut);
      else
        xmlAddNextSibling(parent, cut);
    }
  }
}

// The document `doc` once for each part of its body, the parts divided by
// `cuts` (children of `body`, which are freed). The body's id stays with
// the first part.
std::vector<std::string> DumpParts(xmlDocPtr doc, xmlNodePtr body, const std::vector<xmlNodePtr>& cuts) {
  const std::unordered_set<xmlNodePtr> isCut(cuts.begin(), cuts.end());
  std::vector<std::vector<xmlNodePtr>> parts(1);
  for (xmlNodePtr c = body->children; c;) {
    xmlNodePtr next = c->next;
    xmlUnlinkNode(c);
    if (isCut.count(c)) {
      xmlFreeNode(c);
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
    c = next;
  }
  std::vector<std::string> documents;
  for (std::vector<xmlNodePtr>& part : parts) {
    // Text added beside text is merged into it, which changes nothing
    // written.
    for (xmlNodePtr n : part) xmlAddChild(body, n);
    documents.push_back(Dump(doc));
    while (xmlNodePtr c = body->children) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    }
    xmlUnsetProp(body, X("id"));
  }
  return documents;
}

}  // namespace quarvel::book::detail
