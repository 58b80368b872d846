// SPDX-License-Identifier: MIT
#pragma once
// Finding words in a book as a reader types them: "naive" finds "Naïve",
// "lodz" finds "Łódź", "dont" with a plain apostrophe finds "don’t". Both
// the searched text and what is looked for are folded the same way: letters
// to one case (Unicode's simple case folding, every script), accents taken
// off Latin letters (as SQLite's unicode61 tokenizer takes them off, so that
// a search of the library and a search of a book agree), typographic quotes
// made plain, soft hyphens and zero-width characters left out, and every run
// of white space one blank. Accents stay on letters of other scripts, where
// they make other letters (Cyrillic й is not и).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

struct FoldOptions {
  bool ignoreCase = true;
  bool ignoreAccents = true;
};

// `utf8` folded, as UTF-8. Bytes that are not UTF-8 are left out; blanks at
// either end too.
std::string FoldText(std::string_view utf8, FoldOptions options = {});

// A letter, a mark or a digit of any script: what words are made of.
bool IsWordCharacter(char32_t c);

// Where a match lies in the searched text: bytes [begin, end).
struct TextMatch {
  size_t begin = 0;
  size_t end = 0;
  bool operator==(const TextMatch&) const = default;
};

// Finds one query in texts, folded the same way.
class TextFinder {
 public:
  // With `wholeWords`, a match counts only where no word character stands
  // right before or after it.
  explicit TextFinder(std::string_view query, FoldOptions options = {}, bool wholeWords = false);

  // True when the query folds to nothing (blanks only): it finds nothing.
  bool Empty() const { return query_.empty(); }

  // Calls `found` with each match in `utf8`, in order, none overlapping the
  // one before, until it returns false. Work and memory grow with the
  // lengths of the text and the query, never their product.
  void ForEach(std::string_view utf8, const std::function<bool(const TextMatch&)>& found) const;
  // Every match, at most `most`.
  std::vector<TextMatch> All(std::string_view utf8, size_t most = SIZE_MAX) const;

 private:
  std::string query_;           // folded
  std::vector<size_t> border_;  // the longest proper border of each prefix of query_
  FoldOptions options_;
  bool wholeWords_ = false;
};

}  // namespace quarvel
