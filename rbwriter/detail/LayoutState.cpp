// SPDX-License-Identifier: MIT
#include "rbwriter/detail/LayoutState.h"

namespace quarvel::rbwriter::detail {

std::string StemOfPath(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string AnchorKey(size_t chapter, const std::string& name) { return std::to_string(chapter) + "#" + name; }

std::string AnchorName(std::string_view id) {
  std::string out;
  for (char c : id) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u > 0x20 && u < 0x7F && c != '"' && c != '<' && c != '>' && c != '&')
      out += c;
    else if (u >= 0x80 || c == ' ')
      out += '_';
  }
  return out.substr(0, 64);
}

std::string NameRegistry::Unique(std::string_view wanted, std::string_view fallback) {
  std::string stem;
  for (char c : wanted) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (ok)
      stem += c;
    else if (c == ' ' || c == '.')
      stem += '_';
  }
  while (!stem.empty() && (stem.front() == '_' || stem.front() == '-')) stem.erase(stem.begin());
  if (stem.empty()) stem = fallback;
  return names_.Take(stem);
}

}  // namespace quarvel::rbwriter::detail
