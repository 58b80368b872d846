// SPDX-License-Identifier: MIT
#include "base/Utf8.h"

#include <cstdint>

namespace quarvel {

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// `pos` must be below text.size(). A malformed sequence returns the default value, which
// IsValidUtf8 recognises by its length of 0.
Utf8Char DecodeUtf8At(std::string_view text, size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {b, 1};
  size_t len;
  uint32_t cp, min;
  // C0 and C1 could only begin overlong forms, and F5 upwards only values above 10FFFF; these and
  // stray continuation bytes end in the last branch.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (text.size() - pos < len) return {};
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(text[pos + k]);
    if (!IsContinuation(c)) return {};
    // For E2 82 AC `cp` goes 2, 82, 20AC (hex).
    cp = (cp << 6) | (c & 0x3F);
  }
  // `min` refuses overlong forms: E0 80 80 decodes to 0, below 800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, len};
}

bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    // Plain ASCII is most of what paths and pages hold: skip it byte by byte.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t len = DecodeUtf8At(bytes, i).length;
    if (len == 0) return false;
    i += len;
  }
  return true;
}

size_t CharCount(std::string_view text) {
  // Text that is not valid UTF-8 counts one character per byte, the same rule DropLastChars
  // follows.
  if (!IsValidUtf8(text)) return text.size();
  size_t count = 0;
  for (char c : text) count += !IsContinuation(static_cast<unsigned char>(c));
  return count;
}

std::string DropLastChars(std::string_view text, size_t count) {
  if (!IsValidUtf8(text)) return std::string(text.substr(0, text.size() > count ? text.size() - count : 0));
  size_t end = text.size();
  for (size_t dropped = 0; dropped < count && end > 0; ++dropped) {
    // Steps back over continuation bytes to the lead byte, so no character is cut: dropping one
    // from 61 E2 82 AC moves `end` from 4 to 1.
    do {
      --end;
    } while (end > 0 && IsContinuation(static_cast<unsigned char>(text[end])));
  }
  return std::string(text.substr(0, end));
}

}  // namespace quarvel
