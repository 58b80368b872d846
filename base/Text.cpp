// SPDX-License-Identifier: MIT
#include "base/Text.h"

#include <array>

#include "base/Utf8.h"

namespace quarvel {

namespace {

// Turns bytes of uncertain encoding into UTF-8 and makes text fit for logs, labels, JSON and
// markup. EscapeControls and StripControls first pass their input through DisplayText, then walk
// the converted copy with ForEachChar, so the offsets they get belong to that copy and not to the
// caller's bytes. EscapeJsonControls walks its input directly. The functions share only constant
// tables. Those that work byte by byte compare with ASCII values alone, which never occur inside a
// multibyte UTF-8 sequence.
constexpr char32_t kUndefined = 0;

// Windows-1252 bytes 80..9F; A0..FF equal their Unicode code points.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, kUndefined, 0x201A,     0x0192, 0x201E,     0x2026,     0x2020, 0x2021,     0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152,     kUndefined, 0x017D, kUndefined, kUndefined, 0x2018, 0x2019,     0x201C, 0x201D, 0x2022,
    0x2013, 0x2014,     0x02DC,     0x2122, 0x0161,     0x203A,     0x0153, kUndefined, 0x017E, 0x0178,
};

// A control character that may not reach a log, a label or a terminal as it is.
bool IsControl(char32_t c) { return (c < 0x20 && c != '\t') || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

// A character that changes the order or the lines of the text around it: a
// name holding one can show as another ("txt.exe" as "exe.txt").
bool ReordersText(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes the highest digit first and drops whatever lies above `digits`, so `c` must fit: 0x1B
// with 2 digits gives "1B".
void AppendHex(std::string& out, char32_t c, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHexDigits[(c >> shift) & 0xF];
}

// Calls `f(codePoint, at, length)` for every character of UTF-8 text; a
// byte that is no part of a well-formed sequence comes as U+FFFD, one byte
// long.
template <typename F>
void ForEachChar(std::string_view utf8, F f) {
  for (size_t i = 0; i < utf8.size();) {
    const Utf8Char c = DecodeUtf8At(utf8, i);
    // A failed decode has length 0; stepping one byte keeps the loop moving and lets the next byte
    // start a sequence of its own.
    const size_t length = c.length > 0 ? c.length : 1;
    f(c.length > 0 ? c.codePoint : char32_t{0xFFFD}, i, length);
    i += length;
  }
}

}  // namespace

std::optional<char32_t> Cp1252ToUnicode(unsigned char b) {
  if (b < 0x80 || b > 0x9F) return b;
  const char32_t c = kCp1252High[b - 0x80];
  if (c == kUndefined) return std::nullopt;
  return c;
}

std::optional<unsigned char> UnicodeToCp1252(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  // The index in the table is the byte less 0x80: U+20AC at index 0 gives byte 80. U+0081 is not
  // in the table, so a byte 81 decoded as a control does not convert back.
  for (size_t i = 0; i < kCp1252High.size(); ++i)
    if (kCp1252High[i] == c && c != kUndefined) return static_cast<unsigned char>(0x80 + i);
  return std::nullopt;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Windows1252ToUtf8(std::string_view bytes, UndefinedBytes undefined) {
  std::string out;
  // An estimate only: a byte such as 80 takes three bytes in UTF-8, and the string then grows as
  // needed.
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (const std::optional<char32_t> c = Cp1252ToUnicode(b))
      AppendUtf8(out, *c);
    else if (undefined == UndefinedBytes::AsControls)
      AppendUtf8(out, b);
  }
  return out;
}

std::string DisplayText(std::string_view bytes) {
  // The choice is made for the whole string: a single malformed byte makes every byte read as
  // Windows-1252, so a valid C3 A9 elsewhere in it becomes two characters.
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Windows1252ToUtf8(bytes);
}

std::string EscapeControls(std::string_view bytes, LineEnds lines) {
  const std::string utf8 = DisplayText(bytes);
  std::string out;
  out.reserve(utf8.size());
  ForEachChar(utf8, [&](char32_t c, size_t at, size_t length) {
    // A carriage return without a line feed right after it is still escaped, even with
    // LineEnds::Kept.
    const bool lineEnd =
        lines == LineEnds::Kept && (c == '\n' || (c == '\r' && at + 1 < utf8.size() && utf8[at + 1] == '\n'));
    if (IsControl(c) && !lineEnd) {
      out += "\\x";
      // Two digits are enough, as IsControl accepts nothing above 0x9F; ReordersText ends at
      // 0x2069, which fits four.
      AppendHex(out, c, 2);
    } else if (ReordersText(c)) {
      out += "\\u";
      AppendHex(out, c, 4);
    } else {
      out.append(utf8, at, length);
    }
  });
  return out;
}

std::string EscapeJsonControls(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  ForEachChar(json, [&](char32_t c, size_t at, size_t length) {
    if ((c >= 0x7F && c <= 0x9F) || ReordersText(c)) {
      out += "\\u";
      AppendHex(out, c, 4);
    } else {
      // Copies the source bytes, so a malformed byte passes unchanged and not as U+FFFD.
      out.append(json, at, length);
    }
  });
  return out;
}

std::string StripControls(std::string_view bytes) {
  const std::string utf8 = DisplayText(bytes);
  std::string out;
  out.reserve(utf8.size());
  ForEachChar(utf8, [&](char32_t c, size_t at, size_t length) {
    // Line ends go without a blank in their place: "a\r\nb" becomes "ab". Tabs stay.
    if (!IsControl(c)) out.append(utf8, at, length);
  });
  return out;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void AppendMarkupEscaped(std::string& out, std::string_view text, bool quotes) {
  // Text that already holds references is escaped again: the ampersand of an existing reference is
  // replaced like any other.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (quotes)
          out += "&quot;";
        else
          out += c;
        break;
      default:
        out += c;
    }
  }
}

std::string CollapseSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char c : text) {
    if (IsHtmlSpace(c)) {
      // A blank is only noted here and written before the next character, so none appears at
      // either end: "  a \t b " gives "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::string Trim(std::string_view text) {
  // For text of blanks only, `b` reaches `e` and the result is empty. A form feed is not trimmed,
  // unlike in CollapseSpace.
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r' || text[b] == '\n')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r' || text[e - 1] == '\n')) --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace quarvel
