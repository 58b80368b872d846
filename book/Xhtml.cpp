// SPDX-License-Identifier: MIT
// A page as XHTML: its content rebuilt (book/detail/XhtmlEmitter), the
// body put right and cut into its parts (book/detail/XhtmlOutput), in a
// document with the book's language and style sheet.
#include "book/Xhtml.h"

#include <memory>

#include "book/Dom.h"
#include "book/Encoding.h"
#include "book/Language.h"
#include "book/detail/XhtmlEmitter.h"
#include "book/detail/XhtmlOutput.h"
#include "book/detail/XhtmlTree.h"

namespace quarvel::book {

namespace {

using detail::X;

// Builds the document's frame (doctype, html, head and body) with libxml2, has EmitBody fill the
// body, then repairs and serialises it. Both public functions go through Build and differ only in
// whether the page may be cut into parts.
constexpr char kXhtmlNamespace[] = "http://www.w3.org/1999/xhtml";

std::vector<std::string> Build(const Page& page, const XhtmlSettings& settings, StyleSheet& styles, bool split) {
  InitXml();
  // Owns the whole tree, so an exception on the way frees every node attached to it.
  std::unique_ptr<xmlDoc, detail::DocFree> out(xmlNewDoc(X("1.0")));
  if (!out) throw std::bad_alloc();
  xmlCreateIntSubset(out.get(), X("html"), nullptr, nullptr);
  xmlNodePtr html = xmlNewDocNode(out.get(), nullptr, X("html"), nullptr);
  xmlDocSetRootElement(out.get(), html);
  xmlNsPtr ns = xmlNewNs(html, X(kXhtmlNamespace), nullptr);
  // The namespace is declared on html itself, so it can only be set once that node exists.
  xmlSetNs(html, ns);
  xmlSetProp(html, X("lang"), X(settings.language));
  xmlNodeSetLang(html, X(settings.language));
  if (IsRightToLeft(settings.language)) xmlSetProp(html, X("dir"), X("rtl"));
  xmlNodePtr head = xmlNewChild(html, ns, X("head"), nullptr);
  // xmlNewTextChild escapes "&" and "<" in the title; xmlNewChild would read an "&" as the start
  // of an entity.
  xmlNewTextChild(head, ns, X("title"), X(XmlText(settings.title)));
  xmlNodePtr link = xmlNewChild(head, ns, X("link"), nullptr);
  xmlSetProp(link, X("rel"), X("stylesheet"));
  xmlSetProp(link, X("type"), X("text/css"));
  xmlSetProp(link, X("href"), X(settings.stylesheet));
  xmlNodePtr body = xmlNewChild(html, ns, X("body"), nullptr);

  const std::vector<xmlNodePtr> cuts = detail::EmitBody(page, settings, styles, out.get(), ns, body, split);
  detail::WrapLoose(out.get(), ns, body);
  detail::ShortenTexts(out.get(), ns, body);
  // Also the way taken when `split` is set but the page has no breaks.
  if (cuts.empty()) return {detail::Dump(out.get())};
  detail::LiftCuts(body, cuts);
  return detail::DumpParts(out.get(), body, cuts);
}

}  // namespace

std::string ToXhtml(const Page& page, const XhtmlSettings& settings, StyleSheet& styles) {
  // Without `split` no cuts are made, so there is exactly one document to take.
  return std::move(Build(page, settings, styles, false).front());
}

std::vector<std::string> ToXhtmlParts(const Page& page, const XhtmlSettings& settings, StyleSheet& styles) {
  return Build(page, settings, styles, true);
}

}  // namespace quarvel::book
