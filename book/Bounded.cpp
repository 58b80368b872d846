// SPDX-License-Identifier: MIT
#include "book/Bounded.h"

namespace quarvel::book {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

}  // namespace

std::string Bounded(std::string_view utf8, size_t most) {
  if (utf8.size() <= most) return std::string(utf8);
  size_t end = most > kEllipsis.size() ? most - kEllipsis.size() : 0;
  // Back to the start of a character, and past the blanks before it.
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  while (end > 0 && utf8[end - 1] == ' ') --end;
  return std::string(utf8.substr(0, end)) + std::string(kEllipsis);
}

}  // namespace quarvel::book
