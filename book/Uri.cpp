// SPDX-License-Identifier: MIT
#include "book/Uri.h"

#include <cctype>

#include <vector>

#include "base/Text.h"

namespace quarvel::book {

namespace {

// Takes references apart and resolves them as plain text, without touching any file. ResolveLink
// cuts off fragment and query, asks SchemeOf whether the rest leaves the source, then decodes it
// with PercentDecode and walks its folders from those of the base. HexValue gives -1 for anything
// but a hex digit, which is how PercentDecode tells an escape from a stray "%".
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string SchemeOf(std::string_view ref) {
  size_t i = 0;
  while (i < ref.size() &&
         ((ref[i] >= 'a' && ref[i] <= 'z') || (ref[i] >= 'A' && ref[i] <= 'Z') ||
          (i > 0 && ((ref[i] >= '0' && ref[i] <= '9') || ref[i] == '+' || ref[i] == '-' || ref[i] == '.'))))
    ++i;
  if (i < 2 || i >= ref.size() || ref[i] != ':') return {};
  return LowerAscii(ref.substr(0, i));
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it stays as written. Decoded bytes are not looked at
    // again: "%2541" gives "%41".
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

ResolvedLink ResolveLink(const std::string& base, const std::string& href) {
  ResolvedLink link;
  std::string target = Trim(href);
  // The fragment goes first, so a "?" after the "#" stays part of it.
  if (const size_t hash = target.find('#'); hash != std::string::npos) {
    link.fragment = target.substr(hash + 1);
    target.resize(hash);
  }
  if (const size_t query = target.find('?'); query != std::string::npos) target.resize(query);
  // A scheme ("http:", "mailto:") or an absolute path leaves the source.
  if (!SchemeOf(target).empty() || (!target.empty() && (target[0] == '/' || target[0] == '\\'))) {
    link.external = true;
    return link;
  }
  if (target.empty()) {
    link.path = base;
    return link;
  }
  std::vector<std::string> parts;
  const size_t slash = base.rfind('/');
  // Decoding comes before the split, so "%2e%2e" counts as ".." in the checks below.
  const std::string joined =
      (slash == std::string::npos ? std::string() : base.substr(0, slash + 1)) + PercentDecode(target);
  size_t at = 0;
  while (at <= joined.size()) {
    size_t end = joined.find('/', at);
    if (end == std::string::npos) end = joined.size();
    const std::string part = joined.substr(at, end - at);
    if (part == "..") {
      if (parts.empty()) {
        link.external = true;
        return link;
      }
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  for (size_t i = 0; i < parts.size(); ++i) link.path += (i ? "/" : "") + parts[i];
  // Steps back that use up every folder name no file: ".." from "a/b.xhtml" leaves nothing.
  if (link.path.empty()) link.external = true;
  return link;
}

}  // namespace quarvel::book
