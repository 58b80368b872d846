// SPDX-License-Identifier: MIT
// Rules of the book layer that the views use: the words of a page, which a
// search reads, and a book's colours made readable on any page.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "book/Page.h"
#include "book/Styles.h"
#include "book/Words.h"

namespace quarvel::book {
namespace {

std::string WordsOf(const std::string& html, size_t most = SIZE_MAX) {
  const Page page(html);
  return Words(xmlDocGetRootElement(page.Doc()), most);
}

TEST(Words, BlocksPartWordsAndWhatIsNotReadIsLeftOut) {
  struct Case {
    const char* html;
    const char* words;
  };
  const Case cases[] = {
      {"<p>end.</p><p>Next</p>", "end. Next"},
      {"<p>wo<b>r</b>d</p>", "word"},
      {"line<br>break", "line break"},
      {"<table><tr><td>a</td><td>b</td></tr></table>", "a b"},
      {"<head><title>Title</title><style>p {}</style></head><body><script>x()</script><p>text</p></body>", "text"},
      {"<p>a  \n\t b</p>", "a b"},
      {"<p>caf\xC3\xA9 &amp; cr\xC3\xA8me</p>", "caf\xC3\xA9 & cr\xC3\xA8me"},
  };
  for (const Case& c : cases) EXPECT_EQ(WordsOf(c.html), c.words) << c.html;
  EXPECT_EQ(WordsOf("<p>one two three</p>", 9), "one two");
  EXPECT_EQ(TrimWords("abc\xC3\xA9", 4), "abc");  // never half a character
}

TEST(Words, AnyDepthIsSafe) {
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<div>";
  deep += "deep";
  EXPECT_EQ(WordsOf(deep), "deep");
}

double Luminance(const std::string& hex) {
  double l = 0;
  const double weights[3] = {0.2126, 0.7152, 0.0722};
  for (int k = 0; k < 3; ++k) {
    const double c = std::stoi(hex.substr(2 * k, 2), nullptr, 16) / 255.0;
    l += weights[k] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return l;
}
double Contrast(const std::string& a, const std::string& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Darkened on a light page, lightened on a dark one, as little as it takes
// and keeping its hue; what reads already is kept.
TEST(ReadableColorOn, ReadsOnEveryPage) {
  for (const char* color : {"800000", "ff0000", "008000", "0000ff", "808080", "ffff00", "000000", "ffffff"})
    for (const char* page : {"ffffff", "fdfdfb", "f4ecd8", "1c1c1e", "000000", "303030"}) {
      SCOPED_TRACE(std::string(color) + " on " + page);
      const std::string shown = ReadableColorOn(color, page);
      EXPECT_GE(Contrast(shown, page), 4.5) << shown;
    }
  EXPECT_EQ(ReadableColorOn("800000", "ffffff"), "800000");
  EXPECT_EQ(ReadableColor("ff0000"), ReadableColorOn("ff0000", "ffffff"));
  const std::string maroon = ReadableColorOn("800000", "1c1c1e");
  // Still a red, lightened towards white.
  EXPECT_GT(std::stoi(maroon.substr(0, 2), nullptr, 16), std::stoi(maroon.substr(2, 2), nullptr, 16) + 40) << maroon;
  EXPECT_EQ(maroon.substr(2, 2), maroon.substr(4, 2));
}

TEST(StyleSheet, NamesTheClassesAViewMaySetItsOwnWay) {
  StyleSheet styles;
  const std::string face = styles.Face("Comic Sans MS, cursive");
  styles.Width({50, true});
  EXPECT_EQ(styles.FaceClasses(), std::vector<std::string>{face});
}

}  // namespace
}  // namespace quarvel::book
