// SPDX-License-Identifier: MIT
#pragma once
// The one stylesheet of a converted book. Obsolete presentational markup
// (CENTER, FONT, BIG, ALIGN=, HR SIZE=, ...) becomes classes: a fixed
// set for the fixed values, and classes made for the values a book uses
// (font faces, widths), each named after its value so that the same value
// always gives the same class. Sizes of text are relative and no colour is
// set, neither of the page nor of its text, so that the reader's font size
// and the reading system's light and dark themes win.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel::book {

// A colour as HTML wrote it (#rgb, #rrggbb, rrggbb, or one of the sixteen
// HTML colour names) as "rrggbb" in lower case; nullopt for anything else.
std::optional<std::string> ParseColor(std::string_view value);

// `rrggbb` darkened just enough, keeping its hue, that text in it reads on
// white at the contrast accessibility guidelines ask of body text (4.5:1).
std::string ReadableColor(const std::string& rrggbb);
// `rrggbb` changed just enough, keeping its hue, that text in it reads on
// `background` (rrggbb) at that contrast: darkened on a light page,
// lightened on a dark one (ReadableColor is this on white). As near as it
// gets where black or white is not enough.
std::string ReadableColorOn(const std::string& rrggbb, const std::string& background);

// Whether `rrggbb` is a light colour (yellow, lime, aqua, pink, ...): text
// in it was written for a dark page, which the reader's own theme replaces;
// darkened it would lose what made it stand out, and it is better left to
// the reader.
bool IsLightColor(const std::string& rrggbb);

// A length as HTML wrote it: leading digits, "%" for a share of the width.
struct Length {
  int value = 0;
  bool percent = false;
};
// Nullopt without leading digits; pixel values are capped at 10000.
std::optional<Length> ParseLength(std::string_view value);

// FONT SIZE: 1 .. 7, or +n / -n from the base size 3; nullopt otherwise.
std::optional<int> ParseFontSize(std::string_view value);

class StyleSheet {
 public:
  // A book with more distinct values than this gets no class for the rest.
  static constexpr size_t kMaxMadeClasses = 1000;

  // Classes made for a value; empty when the limit is reached.
  std::string Face(std::string_view faces);      // ff-...: FONT FACE; empty when no name is usable
  std::string Width(Length width);               // w-50p, w-300
  std::string Color(const std::string& rrggbb);  // c-rrggbb: a text colour (XhtmlSettings::keepColors)
  std::string RuleSize(int pixels);              // hrs-N: a rule's height
  std::string CellPadding(int pixels);           // cp-N
  std::string CellSpacing(int pixels);           // cs-N

  // The stylesheet: the fixed rules, then the made ones ordered by name.
  std::string Css() const;

  // What a reader's view may set its own way: the classes made for text
  // colours, each with its colour (rrggbb), and those made for font faces.
  std::vector<std::pair<std::string, std::string>> ColorClasses() const;
  std::vector<std::string> FaceClasses() const;

 private:
  std::string Make(const std::string& name, const std::string& rule);

  std::map<std::string, std::string> made_;  // class name -> rule
};

}  // namespace quarvel::book
