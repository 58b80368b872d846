// SPDX-License-Identifier: MIT
#pragma once
// What a converted book offers readers who do not read it by sight, said in
// the package document's accessibility metadata: how its content can be
// perceived, what helps to navigate it, and, honestly, what the conversion
// could not provide. Nothing is claimed that the book does not have.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quarvel::book {

// What the pages of a book hold, counted as they are written.
struct AccessFacts {
  size_t pictures = 0;    // pictures in the pages (each use)
  size_t described = 0;   // of them, with a text alternative from the book
  size_t decorative = 0;  // of them, rules and spacers marked as decoration
  size_t headings = 0;    // h1..h6 with text
  size_t leftOut = 0;     // pictures left out (damaged, too large, missing)

  size_t Undescribed() const { return pictures - described - decorative; }
};

// A picture that only draws a line or leaves room: `width` by `height`
// pixels, as the page asks for it (0: not given) or as it is.
bool IsDecorativePicture(int width, int height);

// The accessibility metadata of the package document, as (property, value)
// pairs of <meta> elements in the order they are written.
std::vector<std::pair<std::string, std::string>> AccessibilityMetadata(const AccessFacts& facts);

}  // namespace quarvel::book
