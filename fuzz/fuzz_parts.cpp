// SPDX-License-Identifier: MIT
// A page cut into parts. The first two bytes give the part size (so that
// small inputs are cut as long pages are), the rest is the page's text.
// Whatever the page, the parts must be what the plan says (as many, each id
// in the part it names), each well-formed XML, and together the whole page:
// its text in order with nothing lost or doubled, its ids each once.

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "book/Encoding.h"
#include "book/Page.h"
#include "book/Styles.h"
#include "book/Xhtml.h"

namespace {

struct Document {
  std::string text;  // of the body, without white space
  std::vector<std::string> ids;
};

Document Read(const std::string& xhtml) {
  xmlDocPtr doc = xmlReadMemory(xhtml.data(), static_cast<int>(xhtml.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) std::abort();  // not well-formed
  Document d;
  xmlNodePtr body = xmlDocGetRootElement(doc)->last;
  for (char c : quarvel::book::TextOf(body))
    if (c != ' ') d.text += c;
  quarvel::book::ForEachElement(body, [&](xmlNodePtr n) {
    if (auto id = quarvel::book::Attribute(n, "id")) d.ids.push_back(*id);
  });
  xmlFreeDoc(doc);
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t partBytes = 16 + (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8);
  const std::string html = quarvel::book::XmlText(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
  const quarvel::book::Page page(html, quarvel::book::kMaxPageElements, partBytes);
  quarvel::book::XhtmlSettings settings;
  settings.title = "T";
  settings.language = "en";
  settings.stylesheet = "style.css";
  settings.link = [](const std::string& href) { return std::optional<std::string>(href); };
  settings.linkLabel = [](const std::string&) { return std::string("to"); };
  settings.image = [](xmlNodePtr) { return std::optional<std::string>("pic.png"); };
  quarvel::book::StyleSheet wholeStyles, partStyles;
  const Document whole = Read(quarvel::book::ToXhtml(page, settings, wholeStyles));
  const std::vector<std::string> parts = quarvel::book::ToXhtmlParts(page, settings, partStyles);
  if (parts.size() != page.Facts().Parts()) std::abort();
  std::string text;
  std::vector<std::string> ids;
  for (size_t i = 0; i < parts.size(); ++i) {
    const Document part = Read(parts[i]);
    text += part.text;
    for (const std::string& id : part.ids) {
      if (page.Facts().PartOf(id) != i) std::abort();  // a link would lead to the wrong part
      ids.push_back(id);
    }
  }
  // A new page with nothing before or after it is left out of the parts,
  // and so is its rule: only the text is compared.
  if (text != whole.text || ids != whole.ids) std::abort();
  return 0;
}
