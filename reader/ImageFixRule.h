// SPDX-License-Identifier: MIT
#pragma once
// The image fix's rule for one image reference: which name a page's SRC value
// takes when its extension becomes png. It lives here, apart from the fix
// itself, because the EPUB conversion must resolve a page's image references
// exactly the way the fix resolves them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel {

// One object per page: like the fix, it carries the length of the last
// extension from one SRC value of the page to the next.
class ImageFixRule {
 public:
  // The value (without quotes) with the extension after its dot replaced by
  // "png": the dot at the carried extension length from the end when there
  // is one there, else the dot nearest the end (a dot that is the last
  // character counts only when there is no other), which also sets the
  // carried length. Returns nullopt for a value that already ends in png (any
  // case), holds no usable dot, or has nothing before that dot in its last
  // component (".bashrc"). "pic.gif" gives "pic.png", "pic.jpeg" gives
  // "pic.png" (the length becomes 4), and then "a..gif" gives "a.png".
  std::optional<std::string> PngName(std::string_view value);

  int32_t ExtensionLength() const { return extLength_; }

 private:
  // Three letters, as in pic.gif, until a value says otherwise.
  static constexpr int32_t kDefaultExtensionLength = 3;
  int32_t extLength_ = kDefaultExtensionLength;
};

}  // namespace quarvel
