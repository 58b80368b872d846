// SPDX-License-Identifier: MIT
#pragma once
// Counting characters in byte strings that may or may not be UTF-8: paths and
// names come from the file system and from books, in whatever encoding their
// maker used. Valid UTF-8 is counted in code points, anything else in bytes,
// so a character is never split and a single-byte name still counts right.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel {

// One UTF-8 sequence at `text[pos]` (pos < text.size()): its code point and
// length in bytes, or length 0 when the bytes there are not well-formed
// UTF-8 (overlong, a surrogate, above U+10FFFF, or cut short).
struct Utf8Char {
  uint32_t codePoint = 0;
  size_t length = 0;
};
Utf8Char DecodeUtf8At(std::string_view text, size_t pos);

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool IsValidUtf8(std::string_view bytes);

// The number of characters (code points; bytes when not valid UTF-8).
size_t CharCount(std::string_view text);

// `text` less its last `count` characters (code points; bytes when `text` is
// not valid UTF-8). Empty when it holds `count` characters or fewer.
std::string DropLastChars(std::string_view text, size_t count);

}  // namespace quarvel
