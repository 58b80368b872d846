// SPDX-License-Identifier: MIT
#include "app/TextEncoding.h"

#include <array>
#include <cstdint>

#include "base/Utf8.h"

namespace quarvel::app {

namespace {

// Windows-1252 bytes 80..9F; A0..FF equal their Unicode code points.
constexpr std::array<uint16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Handles code points up to FFFF, enough for the table's entries and for single bytes. 20AC, the
// euro sign, takes the last branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A control character that may not reach the log or a label as it is.
bool IsControl(uint32_t cp) { return (cp < 0x20 && cp != '\t') || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F); }

// Calls `f(codePoint, firstByte, length)` for every character of valid UTF-8.
template <typename F>
void ForEachChar(std::string_view utf8, F f) {
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone gives the length, and the bytes after it are read without a bounds
    // check, so callers must test validity first: a character cut short would be read past the end
    // of the text.
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    f(cp, i, len);
    i += len;
  }
}

// Writes only the low eight bits, which is enough because control characters end at 9F; 1B gives
// \x1B.
std::string Hex2(uint32_t v) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {'\\', 'x', kDigits[(v >> 4) & 0xF], kDigits[v & 0xF]};
}

}  // namespace

std::string Windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  // An estimate: characters that take three bytes can still make the string grow.
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    AppendUtf8(out, b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b);
  }
  return out;
}

std::string DisplayText(std::string_view bytes) {
  // UTF-8 is tried first because the fallback accepts every byte: C3 A9 stays one é, while a lone
  // E9 is decoded to it.
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Windows1252ToUtf8(bytes);
}

std::string EscapeControls(std::string_view utf8) {
  // Recurses once at most, as the conversion yields valid UTF-8.
  if (!IsValidUtf8(utf8)) return EscapeControls(Windows1252ToUtf8(utf8));
  std::string out;
  out.reserve(utf8.size());
  ForEachChar(utf8, [&](uint32_t cp, size_t at, size_t len) {
    // Testing code points, not bytes, keeps characters whose continuation bytes lie in 80..9F.
    if (IsControl(cp))
      out += Hex2(cp);
    else
      out.append(utf8, at, len);
  });
  return out;
}

// Removed characters leave no blank behind: "A\r\nB" becomes "AB".
std::string StripControls(std::string_view utf8) {
  if (!IsValidUtf8(utf8)) return StripControls(Windows1252ToUtf8(utf8));
  std::string out;
  out.reserve(utf8.size());
  ForEachChar(utf8, [&](uint32_t cp, size_t at, size_t len) {
    if (!IsControl(cp)) out.append(utf8, at, len);
  });
  return out;
}

std::string LogText(std::string_view bytes) { return EscapeControls(DisplayText(bytes)); }

}  // namespace quarvel::app
