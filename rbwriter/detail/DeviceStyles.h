// SPDX-License-Identifier: MIT
#pragma once
// The part of a source's CSS the devices can show: weight, slant,
// underline, alignment, how a list is numbered and what is not shown at
// all, from declarations and from the classes of its style sheets. The RB writer's own; included only from rbwriter/.

#include <string>
#include <string_view>
#include <unordered_map>

namespace quarvel::rbwriter::detail {

// Style sheets larger than this are left aside.
inline constexpr size_t kMaxStylesheetBytes = size_t{1} << 20;

struct Style {
  bool bold = false, italic = false, underline = false;
  std::string align;      // "center", "right" or empty
  bool hidden = false;    // display: none
  std::string listStyle;  // a list-style-type: "lower-roman", "upper-alpha", "none", ...; empty when not given

  void Add(const Style& other);
};

// The style that `declarations` ("font-weight: bold; text-align: center")
// give. Everything but the properties above is left aside.
Style StyleOfDeclarations(std::string_view declarations);

// Adds to `classes` the style each class of the style sheet `css` gets:
// rules whose selectors end in a class (".x", "p.x", "div .x"), those in
// @media and the like too, but for hiding: what a rule for some screens
// hides stays shown.
void ReadStylesheet(std::string_view css, std::unordered_map<std::string, Style>& classes);

}  // namespace quarvel::rbwriter::detail
