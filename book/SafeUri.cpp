// SPDX-License-Identifier: MIT
// SafeUri, apart from the other URI rules (book/Uri.cpp) as it alone checks
// with libxml2's URI parser: the reading commands link those others and
// not libxml2 (cli/Elsewhere.cpp).
#include <libxml/uri.h>

#include <cctype>

#include "book/Uri.h"

namespace quarvel::book {

std::optional<std::string> SafeUri(std::string_view href) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri;
  for (size_t i = 0; i < href.size(); ++i) {
    const auto c = static_cast<unsigned char>(href[i]);
    const bool escapedAlready = c == '%' && i + 2 < href.size() &&
                                std::isxdigit(static_cast<unsigned char>(href[i + 1])) &&
                                std::isxdigit(static_cast<unsigned char>(href[i + 2]));
    if (c <= 0x20 || c >= 0x7F ||
        std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos ||
        (c == '%' && !escapedAlready)) {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    } else {
      uri += static_cast<char>(c);
    }
  }
  xmlURIPtr parsed = xmlParseURI(uri.c_str());
  if (!parsed) return std::nullopt;
  xmlFreeURI(parsed);
  return uri;
}

}  // namespace quarvel::book
