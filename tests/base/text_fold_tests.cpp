// SPDX-License-Identifier: MIT
// Finding words whatever their case and accents: what text folds to, and
// where a query is found in the text as it is.

#include <gtest/gtest.h>

#include <random>

#include "base/TextFold.h"

namespace quarvel {
namespace {

TEST(TextFold, FoldsCaseAccentsQuotesAndBlanks) {
  struct Case {
    const char* text;
    FoldOptions options;
    const char* folded;
  };
  const FoldOptions exact{false, false}, caseOnly{true, false}, accentsOnly{false, true};
  const Case cases[] = {
      {"Na\xC3\xAFve", {}, "naive"},
      {"\xC5\x81\xC3\x93\x44\xC5\xB9", {}, "lodz"},  // ŁÓDŹ: a stroke too
      {"\xC3\x98rsted", {}, "orsted"},               // Ørsted
      {"e\xCC\x81t\xC3\xA9", {}, "ete"},             // é as e and a combining accent, and whole
      {"Stra\xC3\x9F"
       "e",
       {},
       "stra\xC3\x9F"
       "e"},                                                         // ß is no "ss": one character for one
      {"\xCE\xA3\xCE\x8A\xCE\xA3", {}, "\xCF\x83\xCE\xAF\xCF\x83"},  // ΣΊΣ: Greek keeps its tonos
      {"\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0", {}, "\xD1\x91\xD0\xBB\xD0\xBA\xD0\xB0"},  // Ёлка: ё stays ё
      {"\xD0\xB8\xCC\x86", {}, "\xD0\xB8\xCC\x86"},  // и and a breve: Cyrillic й stays
      {"don\xE2\x80\x99t \xE2\x80\x9Cso\xE2\x80\x9D", {}, "don't \"so\""},
      {"ex\xC2\xAD"
       "am\xE2\x80\x8Bple",
       {},
       "example"},  // a soft hyphen, a zero-width space
      {"  one\n\t two\xC2\xA0three  ", {}, "one two three"},
      {"a\xFF"
       "b",
       {},
       "ab"},  // not UTF-8
      {"Na\xC3\xAFve \xE2\x80\x99", exact, "Na\xC3\xAFve '"},
      {"Na\xC3\xAFve", caseOnly, "na\xC3\xAFve"},
      {"Na\xC3\xAFve", accentsOnly, "Naive"},
  };
  for (const Case& c : cases) EXPECT_EQ(FoldText(c.text, c.options), c.folded) << c.text;
}

TEST(TextFold, WordCharacters) {
  for (char32_t c : {U'a', U'Z', U'7', U'\u00E9', U'\u0416', U'\u05D0', U'\u4E2D', U'\u0301', U'\U0001D400'})
    EXPECT_TRUE(IsWordCharacter(c)) << static_cast<uint32_t>(c);
  for (char32_t c : {U' ', U'-', U'.', U'\'', U'\u00A0', U'\u2019', U'\u3002', U'\u00BF', char32_t{0}})
    EXPECT_FALSE(IsWordCharacter(c)) << static_cast<uint32_t>(c);
}

TEST(TextFinder, FindsWhereTheTextHasIt) {
  struct Case {
    const char* query;
    const char* text;
    bool wholeWords;
    std::vector<TextMatch> matches;  // bytes of `text`
  };
  const Case cases[] = {
      {"naive", "A Na\xC3\xAFve man", false, {{2, 8}}},
      {"NAÏVE", "naive", false, {{0, 5}}},
      {"end of line", "the end of\n   line.", false, {{4, 18}}},
      {"example",
       "an ex\xC2\xAD"
       "ample",
       false,
       {{3, 12}}},
      {"aa", "aaaaa", false, {{0, 2}, {2, 4}}},  // none overlapping the one before
      {"art", "start art, arts; art", true, {{6, 9}, {17, 20}}},
      {"art", "start art", false, {{2, 5}, {6, 9}}},
      {"\xC3\xA9t\xC3\xA9", "un \xC3\xA9t\xC3\xA9, l'ete", true, {{3, 8}, {12, 15}}},
      {"abab", "abaabababab", false, {{3, 7}, {7, 11}}},
      {"  ", "a  b", false, {}},
      {"x", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const TextFinder finder(c.query, {}, c.wholeWords);
    EXPECT_EQ(finder.All(c.text), c.matches) << c.text;
  }
  const TextFinder finder("a");
  EXPECT_EQ(finder.All("a a a a", 2).size(), 2u);
  EXPECT_TRUE(TextFinder(" \t").Empty());
}

// The matching against the plain search it stands for, on texts where
// borders of the query recur: a wrong border table loses or invents matches.
TEST(TextFinder, AgreesWithAPlainSearch) {
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text, query;
    for (int i = random() % 40; i > 0; --i) text += "ab"[random() % 2];
    for (int i = 1 + random() % 4; i > 0; --i) query += "ab"[random() % 2];
    std::vector<TextMatch> expected;
    for (size_t at = text.find(query); at != std::string::npos; at = text.find(query, at + query.size()))
      expected.push_back({at, at + query.size()});
    ASSERT_EQ(TextFinder(query).All(text), expected) << query << " in " << text;
  }
}

}  // namespace
}  // namespace quarvel
