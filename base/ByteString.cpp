// SPDX-License-Identifier: MIT
#include "base/ByteString.h"

namespace quarvel {

// Works on raw bytes, without the locale: letter case, affix tests, and numbers in a fixed byte
// order.
std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The size test comes first, since a longer suffix would make the unsigned subtraction wrap and
  // substr throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view LastChars(std::string_view s, size_t n) { return n >= s.size() ? s : s.substr(s.size() - n); }

int32_t ReadLE32(const unsigned char* p) {
  // Each byte is widened before its shift, so a high last byte cannot overflow a signed int. FE FF
  // FF FF gives 0xFFFFFFFE, returned as -2.
  const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(u);
}

void WriteLE32(unsigned char* p, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}

}  // namespace quarvel
