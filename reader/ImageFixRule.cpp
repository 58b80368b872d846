// SPDX-License-Identifier: MIT
#include "reader/ImageFixRule.h"

#include "base/ByteString.h"

namespace quarvel {

// Turns an image reference into its .png name, or gives nullopt when it should stay as it is. The
// extension length found for one value is tried first on the next, so results depend on call
// order.
std::optional<std::string> ImageFixRule::PngName(std::string_view value) {
  const auto n = static_cast<int64_t>(value.size());
  const auto at = [&](int64_t i) { return i >= 0 && i < n ? value[static_cast<size_t>(i)] : '\0'; };
  if (at(n - extLength_ - 1) != '.') {
    extLength_ = 0;
    // A dot in last place yields length 0, which still counts as not found, so the search goes on:
    // "a.b." ends with 2.
    for (int64_t j = n - 1; j >= 0; --j)
      if (value[static_cast<size_t>(j)] == '.' && extLength_ == 0) extLength_ = static_cast<int32_t>(n - j - 1);
  }
  if (n >= 3 && UpperAscii(value.substr(static_cast<size_t>(n - 3))) == "PNG") return std::nullopt;
  const int64_t dot = n - extLength_ - 1;
  if (at(dot) != '.') return std::nullopt;
  // A name that is all extension (".gif", "img/.gif") has no stem to keep.
  if (dot == 0 || at(dot - 1) == '/' || at(dot - 1) == '\\') return std::nullopt;
  return std::string(value.substr(0, static_cast<size_t>(n - extLength_))) + "png";
}

}  // namespace quarvel
