// SPDX-License-Identifier: MIT
#include "device/CardNames.h"

#include <array>
#include <cctype>

#include "base/Utf8.h"
#include "rbwriter/CodePage.h"

namespace quarvel::device {

namespace {

// The most books of one name a run tells apart by number.
constexpr int kMaxNumbered = 999;

// The cast matters: tolower is undefined for negative values, which a plain char above 0x7F may
// be.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool IsStemChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && (std::isalnum(u) || c == '-' || c == '_');
}

// Names FAT gives to devices: a file of that stem, whatever its extension,
// cannot be made.
bool IsReservedStem(std::string_view stem) {
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  std::string lower;
  for (char c : stem) lower += Lower(c);
  for (std::string_view r : kPlain)
    if (lower == r) return true;
  // Takes com1 to com9 and lpt1 to lpt9; "com0" and "com10" are ordinary stems.
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
         lower[3] <= '9';
}

// `text` (UTF-8; other bytes count as separators) reduced to letters and
// digits; a run of anything else between two of them becomes one '-' when
// it holds one, else one '_'.
std::string StemOf(std::string_view text) {
  // A separator is only remembered, and written when the next letter or digit arrives, so none can
  // stand at either end. "Tom & Jerry - 2" becomes "Tom_Jerry-2": the first gap holds no '-', the
  // second does.
  std::string out;
  bool gap = false, dash = false;
  const auto put = [&](std::string_view piece) {
    for (char c : piece) {
      if (!std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
        gap = true;
        dash = dash || c == '-';
        continue;
      }
      if (gap && !out.empty()) out += dash ? '-' : '_';
      gap = dash = false;
      out += c;
    }
  };
  for (size_t at = 0; at < text.size();) {
    const Utf8Char ch = DecodeUtf8At(text, at);
    // A byte that does not decode has length 0; counting it as 1 keeps the loop moving.
    const size_t length = ch.length == 0 ? 1 : ch.length;
    if (ch.length == 0) {
      put(" ");
    } else if (ch.codePoint < 0x80) {
      put(text.substr(at, 1));
    } else if (const auto latin = rbwriter::LatinFormOf(static_cast<char32_t>(ch.codePoint))) {
      // The Latin form goes through put as well, so anything in it besides ASCII letters and
      // digits becomes a gap.
      put(*latin);
    } else {
      put(" ");
    }
    at += length;
  }
  return out;
}

// `stem` in at most `length` characters, cut after a whole word where that
// keeps most of it.
std::string Cut(std::string stem, size_t length) {
  if (stem.size() > length) {
    // Looks at the first character to be dropped, so it must run before resize. "the_long_road"
    // cut to 10 gives "the_long_r", then "the_long", as the gap at 8 is not below 10 / 2. With a
    // gap only in the first half, the word is split instead.
    const bool midWord = std::isalnum(static_cast<unsigned char>(stem[length]));
    stem.resize(length);
    const size_t gap = stem.find_last_of("_-");
    if (midWord && gap != std::string::npos && gap >= length / 2) stem.resize(gap);
  }
  while (stem.size() > 1 && (stem.back() == '_' || stem.back() == '-')) stem.pop_back();
  return stem;
}

}  // namespace

std::string BookStem(std::string_view title, std::string_view fallback) {
  std::string stem = StemOf(title);
  if (stem.empty()) {
    // The fallback loses its last extension, but a dot in first place starts none: ".notes" is
    // used whole and gives "notes".
    const size_t dot = fallback.rfind('.');
    stem = StemOf(dot == std::string_view::npos || dot == 0 ? fallback : fallback.substr(0, dot));
  }
  if (stem.empty()) stem = "book";
  stem = Cut(std::move(stem), kMaxStemLength);
  // "Con" becomes "Con_book". A reserved stem has at most four characters, so the result has at
  // most nine.
  if (IsReservedStem(stem)) stem += "_book";
  return stem;
}

bool SameCardName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool HasBookExtension(std::string_view name) {
  return name.size() > kBookExtension.size() &&
         SameCardName(name.substr(name.size() - kBookExtension.size()), kBookExtension);
}

bool IsBookFileName(std::string_view name) {
  // HasBookExtension wants more than the bare extension, so the stem below is not empty. '/' and
  // '.' are no stem characters, so a name taken here holds no path, which WriteBook relies on.
  if (!HasBookExtension(name)) return false;
  const std::string_view stem = name.substr(0, name.size() - kBookExtension.size());
  if (stem.size() > kMaxStemLength) return false;
  for (char c : stem)
    if (!IsStemChar(c)) return false;
  return !IsReservedStem(stem);
}

CardNamer::CardNamer(std::vector<std::string> onCard) : onCard_(std::move(onCard)) {}

std::optional<std::string> CardNamer::Find(const std::vector<std::string>& names, std::string_view name) const {
  for (const std::string& n : names)
    if (SameCardName(n, name)) return n;
  return std::nullopt;
}

CardNamer::Name CardNamer::Claim(std::string_view stem) {
  std::string file;
  for (int n = 1; n <= kMaxNumbered; ++n) {
    const std::string suffix = n == 1 ? std::string() : "-" + std::to_string(n);
    // The stem is cut to leave space for the number, so stem and suffix together stay within
    // kMaxStemLength. Claiming "Dune" three times gives the stems "Dune", "Dune-2" and "Dune-3".
    file = Cut(std::string(stem), kMaxStemLength - suffix.size()) + suffix + std::string(kBookExtension);
    if (!Find(claimed_, file)) break;
  }
  claimed_.push_back(file);
  // Only names claimed earlier lead to a number. A match on the card is returned in the card's
  // spelling with true, leaving the caller to decide about the existing file.
  if (const auto there = Find(onCard_, file)) return {*there, true};
  return {file, false};
}

}  // namespace quarvel::device
