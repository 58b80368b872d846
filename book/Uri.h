// SPDX-License-Identifier: MIT
#pragma once
// References as pages write them: the scheme that marks an address outside
// the book, percent-escapes, and external addresses made valid URIs.

#include <optional>
#include <string>
#include <string_view>

namespace quarvel::book {

// The URI scheme a reference begins with ("http"), lower case; empty for a
// relative reference. One letter before a colon is a drive, not a scheme.
std::string SchemeOf(std::string_view ref);

// `s` with every %XX (two hex digits) made the byte it stands for.
std::string PercentDecode(std::string_view s);

// An external address as a valid URI: bytes a URI may not hold are
// percent-encoded (an escape already there is kept); nullopt when libxml2
// still cannot parse it.
std::optional<std::string> SafeUri(std::string_view href);

// `href` as it names a file from the file at `base` in a source of several
// files (an EPUB's members, an HTML file's folder): the path it resolves to
// ("a/b.xhtml" and "../c.png" give "c.png"), percent-escapes decoded, with
// its "#fragment" kept apart ("#x" alone names `base`). `external` for one
// that leaves the source: a scheme, an absolute path, more ".." than there
// are folders.
struct ResolvedLink {
  std::string path;
  std::string fragment;
  bool external = false;
};
ResolvedLink ResolveLink(const std::string& base, const std::string& href);

}  // namespace quarvel::book
