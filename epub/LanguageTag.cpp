// SPDX-License-Identifier: MIT
#include "epub/LanguageTag.h"

#include <algorithm>
#include <vector>

namespace quarvel::epub {

// Splits the tag at its dashes and walks the pieces with one index, which moves past script and
// region only where their shape fits; whatever remains must be variants.
bool IsLanguageTag(std::string_view tag) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // With "<=" an empty tag still yields one piece, so parts[0] exists, and "en-" yields an empty
  // last piece, which the variant check refuses.
  while (start <= tag.size()) {
    const size_t dash = std::min(tag.find('-', start), tag.size());
    parts.push_back(tag.substr(start, dash - start));
    start = dash + 1;
  }
  const auto all = [](std::string_view s, auto pred) { return std::all_of(s.begin(), s.end(), pred); };
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto alnum = [&](char c) { return alpha(c) || digit(c); };
  if (parts[0].size() < 2 || parts[0].size() > 3 || !all(parts[0], alpha)) return false;
  size_t i = 1;
  if (i < parts.size() && parts[i].size() == 4 && all(parts[i], alpha)) ++i;  // script
  if (i < parts.size() &&
      ((parts[i].size() == 2 && all(parts[i], alpha)) || (parts[i].size() == 3 && all(parts[i], digit))))
    ++i;                           // region
  // In "de-1996" the second piece is neither script nor region, but passes here as four characters
  // starting with a digit.
  for (; i < parts.size(); ++i) {  // variants
    const std::string_view v = parts[i];
    const bool variant =
        (v.size() >= 5 && v.size() <= 8 && all(v, alnum)) || (v.size() == 4 && digit(v[0]) && all(v, alnum));
    if (!variant) return false;
  }
  return true;
}

}  // namespace quarvel::epub
