// SPDX-License-Identifier: MIT
#include "base/TextFold.h"

#include <algorithm>
#include <iterator>

#include "base/Text.h"
#include "base/Utf8.h"

namespace quarvel {

namespace {

struct CodePair {
  char32_t from;
  char32_t to;
};

#include "base/TextFoldTables.inc"

// What a table maps `c` to, or `c`.
template <size_t N>
char32_t Lookup(const CodePair (&table)[N], char32_t c) {
  const auto* it =
      std::lower_bound(std::begin(table), std::end(table), c, [](const CodePair& p, char32_t v) { return p.from < v; });
  return it != std::end(table) && it->from == c ? it->to : c;
}

bool IsSpace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFFFC;  // a picture in a text laid out for the screen stands between words
}

// Characters that change nothing a reader sees in a word.
bool IsInvisible(char32_t c) { return c == 0xAD || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF; }

bool IsCombiningMark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

bool IsLatin(char32_t c) {
  return ((c < 0x250 && IsWordCharacter(c)) || (c >= 0x1E00 && c <= 0x1EFF) || (c >= 0x2C60 && c <= 0x2C7F) ||
          (c >= 0xA720 && c <= 0xA7FF));
}

char32_t PlainQuote(char32_t c) {
  switch (c) {
    case 0x2018:
    case 0x2019:
    case 0x201A:
    case 0x201B:
    case 0x2032:
      return '\'';
    case 0x201C:
    case 0x201D:
    case 0x201E:
    case 0x201F:
    case 0x2033:
      return '"';
    default:
      return c;
  }
}

// Calls `emit(c, begin, end)` for each character of folded `utf8`: `c` as
// folded, [begin, end) the bytes of `utf8` it stands for. A run of white
// space is one blank, given only when a character follows it.
template <typename Emit>
void Fold(std::string_view utf8, const FoldOptions& options, Emit emit) {
  bool space = false, any = false;
  size_t spaceAt = 0;
  char32_t last = 0;
  for (size_t i = 0; i < utf8.size();) {
    const Utf8Char decoded = DecodeUtf8At(utf8, i);
    const size_t begin = i;
    i += decoded.length ? decoded.length : 1;
    if (!decoded.length) continue;
    char32_t c = decoded.codePoint;
    if (IsSpace(c)) {
      if (!space) spaceAt = begin;
      space = any;
      continue;
    }
    if (IsInvisible(c)) continue;
    if (options.ignoreAccents && IsCombiningMark(c) && IsLatin(last)) continue;
    c = PlainQuote(c);
    if (options.ignoreAccents) c = Lookup(kLatinBases, c);
    if (options.ignoreCase) c = Lookup(kCaseFolds, c);
    if (space) emit(U' ', spaceAt, spaceAt + 1);
    space = false;
    any = true;
    last = c;
    emit(c, begin, i);
  }
}

// The character that ends right before byte `at` of `utf8`; 0 at its start
// or after bytes that are not UTF-8.
char32_t CharBefore(std::string_view utf8, size_t at) {
  for (size_t back = 1; back <= 4 && back <= at; ++back) {
    if ((static_cast<unsigned char>(utf8[at - back]) & 0xC0) == 0x80) continue;
    const Utf8Char c = DecodeUtf8At(utf8, at - back);
    return c.length == back ? c.codePoint : 0;
  }
  return 0;
}

char32_t CharAt(std::string_view utf8, size_t at) {
  if (at >= utf8.size()) return 0;
  const Utf8Char c = DecodeUtf8At(utf8, at);
  return c.length ? c.codePoint : 0;
}

}  // namespace

bool IsWordCharacter(char32_t c) {
  const auto* it = std::upper_bound(std::begin(kWordRanges), std::end(kWordRanges), c,
                                    [](char32_t v, const CodePair& r) { return v < r.from; });
  return it != std::begin(kWordRanges) && c <= std::prev(it)->to;
}

std::string FoldText(std::string_view utf8, FoldOptions options) {
  std::string out;
  Fold(utf8, options, [&](char32_t c, size_t, size_t) { AppendUtf8(out, c); });
  return out;
}

TextFinder::TextFinder(std::string_view query, FoldOptions options, bool wholeWords)
    : query_(FoldText(query, options)), options_(options), wholeWords_(wholeWords) {
  border_.assign(query_.size(), 0);
  for (size_t i = 1, k = 0; i < query_.size(); ++i) {
    while (k > 0 && query_[i] != query_[k]) k = border_[k - 1];
    if (query_[i] == query_[k]) ++k;
    border_[i] = k;
  }
}

void TextFinder::ForEach(std::string_view utf8, const std::function<bool(const TextMatch&)>& found) const {
  if (query_.empty()) return;
  const size_t n = query_.size();
  // Where in `utf8` each of the last n folded bytes came from.
  std::vector<size_t> from(n);
  size_t count = 0;  // folded bytes so far
  size_t matched = 0;
  bool stop = false;
  std::string bytes;
  Fold(utf8, options_, [&](char32_t c, size_t begin, size_t end) {
    if (stop) return;
    bytes.clear();
    AppendUtf8(bytes, c);
    for (const char b : bytes) {
      from[count % n] = begin;
      ++count;
      while (matched > 0 && b != query_[matched]) matched = border_[matched - 1];
      if (b == query_[matched]) ++matched;
      if (matched < n) continue;
      const TextMatch match{from[(count - n) % n], end};
      const bool whole = !wholeWords_ ||
                         (!IsWordCharacter(CharBefore(utf8, match.begin)) && !IsWordCharacter(CharAt(utf8, match.end)));
      if (!whole) {
        matched = border_[n - 1];
        continue;
      }
      if (!found(match)) {
        stop = true;
        return;
      }
      matched = 0;
    }
  });
}

std::vector<TextMatch> TextFinder::All(std::string_view utf8, size_t most) const {
  std::vector<TextMatch> matches;
  if (most == 0) return matches;
  ForEach(utf8, [&](const TextMatch& m) {
    matches.push_back(m);
    return matches.size() < most;
  });
  return matches;
}

}  // namespace quarvel
