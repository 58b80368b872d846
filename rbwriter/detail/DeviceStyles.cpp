// SPDX-License-Identifier: MIT
#include "rbwriter/detail/DeviceStyles.h"

#include <algorithm>

#include "base/Text.h"

namespace quarvel::rbwriter::detail {

// Reduces CSS to the few properties a Style holds. A declaration list, from a rule's braces or a
// style attribute, becomes one Style; a style sheet becomes a map from class name to Style, where
// rules for the same class are merged in the order they are read. In a merge a flag once set stays
// set, while a later alignment or list style replaces the earlier one.
void Style::Add(const Style& other) {
  bold = bold || other.bold;
  italic = italic || other.italic;
  underline = underline || other.underline;
  if (!other.align.empty()) align = other.align;
  hidden = hidden || other.hidden;
  if (!other.listStyle.empty()) listStyle = other.listStyle;
}

// Within one list a later declaration of the same flag overrides the earlier: "font-weight: bold;
// font-weight: normal" ends up not bold. For the list style the first match stays. A piece without
// a colon is skipped.
Style StyleOfDeclarations(std::string_view text) {
  Style style;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string decl = LowerAscii(text.substr(at, end - at));
    at = end + 1;
    const size_t colon = decl.find(':');
    if (colon == std::string::npos) continue;
    const std::string property = CollapseSpace(decl.substr(0, colon));
    const std::string value = CollapseSpace(decl.substr(colon + 1));
    if (property == "font-weight")
      style.bold = value.find("bold") != std::string::npos || value == "600" || value == "700" || value == "800" ||
                   value == "900";
    else if (property == "font-style")
      style.italic = value.find("italic") != std::string::npos || value.find("oblique") != std::string::npos;
    else if (property == "text-decoration" || property == "text-decoration-line")
      style.underline = value.find("underline") != std::string::npos;
    else if (property == "text-align" && (value.rfind("center", 0) == 0 || value.rfind("right", 0) == 0))
      style.align = value.rfind("center", 0) == 0 ? "center" : "right";
    else if (property == "display")
      style.hidden = value.rfind("none", 0) == 0;
    else if (property == "list-style-type" || property == "list-style")
      for (const char* type : {"none", "decimal", "lower-roman", "upper-roman", "lower-alpha", "upper-alpha",
                               "lower-latin", "upper-latin"})
        if (value.find(type) != std::string::npos && style.listStyle.empty()) style.listStyle = type;
  }
  return style;
}

// Adds to what `classes` already holds, so several sheets can be read into one map in turn.
void ReadStylesheet(std::string_view css, std::unordered_map<std::string, Style>& classes) {
  std::string text;
  // Comments out first.
  for (size_t i = 0; i < css.size(); ++i) {
    if (css[i] == '/' && i + 1 < css.size() && css[i + 1] == '*') {
      const size_t end = css.find("*/", i + 2);
      // A comment that is never closed swallows the rest of the sheet.
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    text += css[i];
  }
  size_t at = 0;
  int media = 0;  // the @media blocks (and the like) the rules stand in
  while (at < text.size()) {
    const size_t open = text.find('{', at);
    if (open == std::string::npos) break;
    std::string_view selectors = std::string_view(text).substr(at, open - at);
    // The "}" of the blocks that ended before this rule.
    media = std::max(0, media - static_cast<int>(std::count(selectors.begin(), selectors.end(), '}')));
    // In "} .b {" only " .b " is the selector.
    if (const size_t end = selectors.rfind('}'); end != std::string_view::npos) selectors.remove_prefix(end + 1);
    const size_t close = text.find('}', open);
    const size_t nested = text.find('{', open + 1);
    if (nested != std::string::npos && nested < close) {  // "@media ... {": its rules are read as ours
      ++media;
      at = open + 1;
      continue;
    }
    if (close == std::string::npos) break;
    Style style = StyleOfDeclarations(std::string_view(text).substr(open + 1, close - open - 1));
    // The media condition is not evaluated, so display: none under it must not hide text here; its
    // other properties still count.
    if (media > 0) style.hidden = false;
    at = close + 1;
    size_t s = 0;
    // After the last selector `s` is one past the size, which ends the loop.
    while (s <= selectors.size()) {
      size_t comma = selectors.find(',', s);
      if (comma == std::string_view::npos) comma = selectors.size();
      std::string selector = CollapseSpace(selectors.substr(s, comma - s));
      s = comma + 1;
      // Only the last part of a selector counts, and of it the last class: "div.note > p.x.y" is
      // filed under "y", whatever the ancestors or the element.
      const size_t space = selector.find_last_of(" >+~");
      if (space != std::string::npos) selector = selector.substr(space + 1);
      const size_t dot = selector.rfind('.');
      if (dot == std::string::npos || dot + 1 >= selector.size()) continue;
      std::string cls = selector.substr(dot + 1);
      // A selector such as ".x:hover" holds only in some cases, so it gives the class nothing.
      if (const size_t pseudo = cls.find_first_of(":[#"); pseudo != std::string::npos) continue;
      classes[cls].Add(style);
    }
  }
}

}  // namespace quarvel::rbwriter::detail
