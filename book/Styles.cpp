// SPDX-License-Identifier: MIT
#include "book/Styles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/Text.h"
#include "book/Encoding.h"

namespace quarvel::book {

namespace {

// Turns the colours, lengths and sizes held in HTML attributes into CSS classes and their rules.
// The free functions parse or adjust one value and keep no state; a parser gives nullopt for a
// value it cannot use. A StyleSheet method builds a class name and a rule from a value and hands
// both to Make, which stores them once in made_ and returns the name for the markup. Css writes
// the fixed rules and whatever made_ holds at that moment, so it has to come after the last class
// is made.
constexpr int kMaxPixels = 10000;
// Caps rule heights, cell padding and cell spacing alike, which also keeps each of them to about a
// hundred classes.
constexpr int kMaxRulePixels = 100;
// Counts the "ff-" in front but not the number Face may add after the cut, so a finished name can
// be a little longer.
constexpr size_t kMaxFaceClassLength = 40;

struct NamedColor {
  const char* name;
  const char* hex;
};
// Lower case, because ParseColor lowers its input before comparing. "grey" is a second spelling
// beside the sixteen HTML names.
constexpr NamedColor kNamedColors[] = {
    {"black", "000000"}, {"silver", "c0c0c0"}, {"gray", "808080"},    {"white", "ffffff"}, {"maroon", "800000"},
    {"red", "ff0000"},   {"purple", "800080"}, {"fuchsia", "ff00ff"}, {"green", "008000"}, {"lime", "00ff00"},
    {"olive", "808000"}, {"yellow", "ffff00"}, {"navy", "000080"},    {"blue", "0000ff"},  {"teal", "008080"},
    {"aqua", "00ffff"},  {"grey", "808080"},
};

// Rules for the fixed classes; every class the converter sets by name is here.
constexpr char kFixedRules[] =
    "/* Made by Quarvel from the book's own formatting. */\n"
    "img { max-width: 100%; }\n"
    // Reading systems align paragraphs by a rule of their own; the
    // alignment of a division reaches its paragraphs by a stronger one.
    ".center, .al-center, .center p, .al-center p { text-align: center; }\n"
    ".al-left, .al-left p { text-align: left; }\n"
    ".al-right, .al-right p { text-align: right; }\n"
    ".al-justify, .al-justify p { text-align: justify; }\n"
    ".fl-left { float: left; margin: 0 0.5em 0.5em 0; }\n"
    ".fl-right { float: right; margin: 0 0 0.5em 0.5em; }\n"
    ".va-top { vertical-align: top; }\n"
    ".va-middle { vertical-align: middle; }\n"
    ".va-bottom { vertical-align: bottom; }\n"
    ".va-baseline { vertical-align: baseline; }\n"
    ".b { font-weight: bold; }\n"
    ".i { font-style: italic; }\n"
    ".u { text-decoration: underline; }\n"
    ".strike { text-decoration: line-through; }\n"
    ".tt { font-family: monospace; }\n"
    ".big { font-size: larger; }\n"
    ".small { font-size: smaller; }\n"
    ".sub { vertical-align: sub; font-size: smaller; }\n"
    ".sup { vertical-align: super; font-size: smaller; }\n"
    ".nobr { white-space: nowrap; }\n"
    ".fs1 { font-size: 0.63em; }\n"
    ".fs2 { font-size: 0.82em; }\n"
    ".fs3 { font-size: 1em; }\n"
    ".fs4 { font-size: 1.13em; }\n"
    ".fs5 { font-size: 1.5em; }\n"
    ".fs6 { font-size: 2em; }\n"
    ".fs7 { font-size: 3em; }\n"
    ".blk { display: block; }\n"
    ".p { margin: 1em 0; }\n"
    ".h1 { font-size: 2em; font-weight: bold; margin: 0.67em 0; }\n"
    ".h2 { font-size: 1.5em; font-weight: bold; margin: 0.83em 0; }\n"
    ".h3 { font-size: 1.17em; font-weight: bold; margin: 1em 0; }\n"
    ".h4 { font-weight: bold; margin: 1.33em 0; }\n"
    ".h5 { font-size: 0.83em; font-weight: bold; margin: 1.67em 0; }\n"
    ".h6 { font-size: 0.67em; font-weight: bold; margin: 2.33em 0; }\n"
    "pre, .pre { white-space: pre-wrap; overflow-wrap: break-word; }\n"
    ".pre { font-family: monospace; }\n"
    ".bq { margin: 1em 2.5em; }\n"
    ".dd { margin-left: 2.5em; }\n"
    ".hr { border-top: 1px solid; margin: 0.5em 0; }\n"
    "hr.pagebreak { page-break-after: always; break-after: page; border: 0; height: 0; margin: 0; }\n"
    ".hr-left { margin-left: 0; margin-right: auto; }\n"
    ".hr-right { margin-left: auto; margin-right: 0; }\n"
    ".hr-center { margin-left: auto; margin-right: auto; }\n"
    ".noshade { border: 0; background-color: currentColor; }\n"
    ".clear-left { clear: left; }\n"
    ".clear-right { clear: right; }\n"
    ".clear-all { clear: both; }\n"
    ".tbl-center { margin-left: auto; margin-right: auto; }\n"
    "table.border { border-collapse: collapse; }\n"
    "table.border td, table.border th { border: 1px solid; }\n"
    ".lt-disc { list-style-type: disc; }\n"
    ".lt-circle { list-style-type: circle; }\n"
    ".lt-square { list-style-type: square; }\n"
    ".cont { margin-top: 0; padding-top: 0; text-indent: 0; }\n"
    // A title page of the writer's own: the cover as large as the screen
    // takes it, else the title and the authors.
    ".titlepage, .titlepage p { text-align: center; }\n"
    ".titlepage img { max-width: 100%; max-height: 95vh; }\n";

// Knows lower case digits only; ParseColor lowers the text first.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

std::optional<std::string> ParseColor(std::string_view value) {
  std::string v = LowerAscii(Trim(value));
  for (const NamedColor& c : kNamedColors)
    if (v == c.name) return std::string(c.hex);
  // Comes after the search for names, so "#red" matches no name and then fails on its "r".
  if (!v.empty() && v.front() == '#') v.erase(0, 1);
  // An empty value passes here, as all_of holds for an empty range; the length checks below turn
  // it away.
  if (!std::all_of(v.begin(), v.end(), IsHexDigit)) return std::nullopt;
  // Each short digit is doubled: "#f80" gives "ff8800".
  if (v.size() == 3) return std::string{v[0], v[0], v[1], v[1], v[2], v[2]};
  if (v.size() == 6) return v;
  return std::nullopt;
}

std::optional<Length> ParseLength(std::string_view value) {
  const std::string v = Trim(value);
  size_t i = 0;
  int n = 0;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
    // Capping at every digit, not after the loop, keeps n from overflowing however many digits are
    // written.
    n = std::min(n * 10 + (v[i] - '0'), kMaxPixels);
    ++i;
  }
  if (i == 0) return std::nullopt;
  while (i < v.size() && (v[i] == '.' || (v[i] >= '0' && v[i] <= '9'))) ++i;  // a fraction adds nothing
  // The sign counts only right after the number: "50.5%" is 50 percent, while "50 %" and "50px"
  // are both 50 pixels.
  const bool percent = i < v.size() && v[i] == '%';
  return Length{percent ? std::min(n, 100) : n, percent};
}

std::optional<int> ParseFontSize(std::string_view value) {
  const std::string v = Trim(value);
  if (v.empty()) return std::nullopt;
  const bool relative = v[0] == '+' || v[0] == '-';
  const std::string digits = relative ? v.substr(1) : v;
  // With two digits at most, stoi below can neither throw nor overflow. A sign without digits is
  // refused too.
  if (digits.empty() || digits.size() > 2 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int n = std::stoi(digits);
  constexpr int kBaseSize = 3;
  // "+2" gives 5 and "-1" gives 2; what falls outside is pulled in, so "-4" gives 1 and "12" gives
  // 7.
  return Clamp(relative ? kBaseSize + (v[0] == '+' ? n : -n) : n, 1, 7);
}

// A name already present wins and its rule is not compared, so a caller must never pass one name
// with two different rules. Most names spell out the whole value; Face, whose names do not, checks
// for itself.
std::string StyleSheet::Make(const std::string& name, const std::string& rule) {
  if (made_.count(name)) return name;
  // Stands after the lookup so that classes made earlier still work once the limit is reached;
  // only new ones come back empty.
  if (made_.size() >= kMaxMadeClasses) return {};
  made_.emplace(name, rule);
  return name;
}

namespace {

// Relative luminance as the accessibility guidelines define it.
double Luminance(const int rgb[3]) {
  double l = 0;
  // The weights add up to 1, so black gives 0 and white 1, the range the contrast formulas below
  // count on.
  const double weights[3] = {0.2126, 0.7152, 0.0722};
  for (int k = 0; k < 3; ++k) {
    const double c = rgb[k] / 255.0;
    // Undoes the sRGB curve, which is a straight line for the darkest values and a power above
    // them, since only linear light may be summed.
    l += weights[k] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return l;
}

}  // namespace

bool IsLightColor(const std::string& rrggbb) {
  // Below a contrast of 3:1 against white even large text is hard to read;
  // red (4:1) and the like stay, darkened a little.
  constexpr double kMinContrast = 3.0;
  int rgb[3];
  // Needs six hex digits, as ParseColor returns them; stoi or substr throws on text that is too
  // short or not hex.
  for (int k = 0; k < 3; ++k) rgb[k] = std::stoi(rrggbb.substr(2 * k, 2), nullptr, 16);
  // White has luminance 1, hence the 1.05. The test holds for luminances above 0.30: yellow (0.93)
  // is light, red (0.21) is not.
  return 1.05 / (Luminance(rgb) + 0.05) < kMinContrast;
}

std::string ReadableColor(const std::string& rrggbb) { return ReadableColorOn(rrggbb, "ffffff"); }

std::string ReadableColorOn(const std::string& rrggbb, const std::string& background) {
  int rgb[3], page[3];
  for (int k = 0; k < 3; ++k) {
    rgb[k] = std::stoi(rrggbb.substr(2 * k, 2), nullptr, 16);
    page[k] = std::stoi(background.substr(2 * k, 2), nullptr, 16);
  }
  constexpr double kMinContrast = 4.5;
  // Below the luminance where black and white contrast with it alike, a
  // page is dark.
  constexpr double kDarkPage = 0.179;
  const double pageLuminance = Luminance(page);
  const bool darken = pageLuminance >= kDarkPage;
  const auto contrast = [&](const int c[3]) {
    const double l = Luminance(c);
    // The lighter of the two goes on top, so the ratio is at least 1 whichever is the text. The
    // 0.05 also keeps the divisor above zero on black.
    return (std::max(l, pageLuminance) + 0.05) / (std::min(l, pageLuminance) + 0.05);
  };
  const int original[3] = {rgb[0], rgb[1], rgb[2]};
  // The first round, at 100, changes nothing; each later one scales the original colour, not the
  // last result, so rounding does not add up. Step 0 is pure black or white, where the search ends
  // even if the contrast is still too low. Red on white (4.0:1) stops at step 93, as "ed0000".
  for (int step = 100; step >= 0 && contrast(rgb) < kMinContrast; --step)
    for (int k = 0; k < 3; ++k) rgb[k] = darken ? original[k] * step / 100 : 255 - (255 - original[k]) * step / 100;
  char out[7];
  std::snprintf(out, sizeof out, "%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return out;
}

// Face names keep their letters, digits, blanks and hyphens; anything else
// could end a CSS string or comment and is left out.
std::string StyleSheet::Face(std::string_view faces) {
  std::string families, name = "ff-";
  size_t start = 0;
  // The <= lets an empty list or a trailing comma through for one more round with an empty face,
  // which is skipped; start then lies past the end.
  while (start <= faces.size()) {
    const size_t comma = std::min(faces.find(',', start), faces.size());
    std::string face;
    for (char c : faces.substr(start, comma - start))
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-') face += c;
    face = CollapseSpace(face);
    if (!face.empty()) {
      // Quoting each face makes names with blanks or leading digits valid CSS. A generic name such
      // as serif is quoted too and so is read as a family of that name.
      families += (families.empty() ? "\"" : ", \"") + face + "\"";
      // "Arial,Times New Roman" becomes "ff-arial-times-new-roman", the hyphen added after the
      // last face being taken off below.
      for (char c : LowerAscii(face)) name += c == ' ' ? '-' : c;
      name += '-';
    }
    start = comma + 1;
  }
  if (families.empty()) return {};
  name.pop_back();
  // The name is plain ASCII by now, so the cut cannot split a character, but it can end on a
  // hyphen.
  if (name.size() > kMaxFaceClassLength) name.resize(kMaxFaceClassLength);
  while (name.back() == '-') name.pop_back();
  // Two face lists cut to the same name keep apart by their rules.
  const std::string base = name;
  // Stops at a name that is free or that already holds this very rule, so a list met again gets
  // its earlier class. "Arial" and "arial" share a name but not a rule: the second becomes
  // "ff-arial-2".
  for (int k = 2; made_.count(name) && made_.at(name) != "." + name + " { font-family: " + families + "; }"; ++k)
    name = base + "-" + std::to_string(k);
  return Make(name, "." + name + " { font-family: " + families + "; }");
}

// The colour goes into the rule as it is, so it must be six hex digits; ColorClasses also relies
// on that length.
std::string StyleSheet::Color(const std::string& rrggbb) {
  return Make("c-" + rrggbb, ".c-" + rrggbb + " { color: #" + rrggbb + "; }");
}

std::vector<std::pair<std::string, std::string>> StyleSheet::ColorClasses() const {
  std::vector<std::pair<std::string, std::string>> classes;
  // Recognises colours by the shape of the name, "c-" and six digits; a new kind of class must not
  // take that shape.
  for (const auto& [name, rule] : made_)
    if (name.size() == 8 && name.compare(0, 2, "c-") == 0) classes.emplace_back(name, name.substr(2));
  return classes;
}

// Depends on the prefix Face gives its names; no other method here makes a name that starts so.
std::vector<std::string> StyleSheet::FaceClasses() const {
  std::vector<std::string> classes;
  for (const auto& [name, rule] : made_)
    if (name.compare(0, 3, "ff-") == 0) classes.push_back(name);
  return classes;
}

std::string StyleSheet::Width(Length width) {
  // A width of 0 gets no class, so the element keeps its natural width.
  if (width.value <= 0) return {};
  const std::string v = std::to_string(width.value);
  // The "p" keeps 50 percent (w-50p) apart from 50 pixels (w-50).
  if (width.percent) return Make("w-" + v + "p", ".w-" + v + "p { width: " + v + "%; }");
  return Make("w-" + v, ".w-" + v + " { width: " + v + "px; max-width: 100%; }");
}

std::string StyleSheet::RuleSize(int pixels) {
  // At least 1, so that a rule of size 0 still shows. The name is made from the clamped number:
  // 500 and 100 share hrs-100.
  const std::string v = std::to_string(Clamp(pixels, 1, kMaxRulePixels));
  return Make("hrs-" + v, ".hrs-" + v + " { height: " + v + "px; }");
}

std::string StyleSheet::CellPadding(int pixels) {
  // Zero is let through here, unlike for a rule's height, as it takes away the padding a cell has
  // by default.
  const std::string v = std::to_string(Clamp(pixels, 0, kMaxRulePixels));
  return Make("cp-" + v, ".cp-" + v + " td, .cp-" + v + " th { padding: " + v + "px; }");
}

std::string StyleSheet::CellSpacing(int pixels) {
  const std::string v = std::to_string(Clamp(pixels, 0, kMaxRulePixels));
  return Make("cs-" + v, ".cs-" + v + " { border-spacing: " + v + "px; }");
}

std::string StyleSheet::Css() const {
  // The fixed rules come first because, between selectors of equal weight, CSS lets the later rule
  // win.
  std::string css = kFixedRules;
  for (const auto& [name, rule] : made_) css += rule + "\n";
  return css;
}

}  // namespace quarvel::book
