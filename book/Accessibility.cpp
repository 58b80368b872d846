// SPDX-License-Identifier: MIT
#include "book/Accessibility.h"

#include <algorithm>

namespace quarvel::book {

namespace {

// A side this thin draws a rule or keeps a gap; a picture this many times
// wider than high (or higher than wide) is a rule too.
constexpr int kMaxDecorativeSide = 4;
constexpr int kMinRuleRatio = 20;

// The singular is for exactly one, so 0 gives "0 pictures" and 1 gives "1 picture".
std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// One known side is enough to call a picture thin: width 4 with height 0 (not given) is
// decoration. The tests for > 0 keep a missing side from passing as a thin one.
bool IsDecorativePicture(int width, int height) {
  if ((width > 0 && width <= kMaxDecorativeSide) || (height > 0 && height <= kMaxDecorativeSide)) return true;
  // The ratio needs both sides; with a side of 0 the product below would be 0 and any picture
  // would pass as a rule.
  if (width <= 0 || height <= 0) return false;
  // 600 by 30 is a rule, as 600 >= 20 * 30; 590 by 30 is not.
  return std::max(width, height) >= kMinRuleRatio * std::min(width, height);
}

// Builds pairs in a vector because properties repeat. With 5 pictures, 3 described and 1
// decorative, 1 is undescribed: both access modes are written, but "textual" alone is not given as
// sufficient and alternativeText is not claimed.
std::vector<std::pair<std::string, std::string>> AccessibilityMetadata(const AccessFacts& facts) {
  std::vector<std::pair<std::string, std::string>> meta;
  // An unsigned difference: described and decorative together must not exceed pictures, or it
  // wraps to a huge count.
  const size_t undescribed = facts.Undescribed();
  const bool visual = facts.pictures > facts.decorative;
  meta.push_back({"schema:accessMode", "textual"});
  if (visual) meta.push_back({"schema:accessMode", "visual"});
  // Text alone suffices when every picture that says something says it in
  // text as well.
  if (undescribed == 0) meta.push_back({"schema:accessModeSufficient", "textual"});
  if (visual) meta.push_back({"schema:accessModeSufficient", "textual,visual"});
  meta.push_back({"schema:accessibilityFeature", "tableOfContents"});
  meta.push_back({"schema:accessibilityFeature", "readingOrder"});
  if (facts.headings > 0) meta.push_back({"schema:accessibilityFeature", "structuralNavigation"});
  // A book without pictures also has undescribed == 0, hence the extra test: there are no
  // alternatives to claim.
  if (facts.pictures > 0 && undescribed == 0) meta.push_back({"schema:accessibilityFeature", "alternativeText"});
  meta.push_back({"schema:accessibilityHazard", "none"});

  std::string summary = "Converted from an RB e-book. The text is in reading order, with a table of contents";
  summary += facts.headings > 0 ? " and headings to navigate by." : "; the book has no headings to navigate by.";
  if (facts.pictures == 0) {
    summary += " The book has no pictures.";
  } else if (undescribed == 0) {
    summary += " Every picture has a text alternative or is marked as decoration.";
  } else {
    summary += " " + Count(undescribed, "picture", "pictures") + " of " + std::to_string(facts.pictures) +
               " came without a text alternative in the original book and " +
               (undescribed == 1 ? "has none" : "have none") + "; what " +
               (undescribed == 1 ? "it shows" : "they show") + " is not available as text.";
  }
  if (facts.leftOut > 0)
    summary += " " + Count(facts.leftOut, "picture", "pictures") +
               " of the original could not be used (damaged or missing) and " + (facts.leftOut == 1 ? "is" : "are") +
               " replaced by its text alternative where it had one.";
  summary += " No conformance to an accessibility standard is claimed.";
  meta.push_back({"schema:accessibilitySummary", summary});
  return meta;
}

}  // namespace quarvel::book
