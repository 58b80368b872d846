// SPDX-License-Identifier: MIT
#pragma once
// Helpers for byte strings: text in a single-byte code page held in
// std::string, where only the ASCII letters have a case.

#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel {

// `s` with a..z turned into A..Z; every other byte unchanged.
std::string UpperAscii(std::string_view s);

bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);

// The last `n` bytes of `s` (all of `s` when it is shorter).
std::string_view LastChars(std::string_view s, size_t n);

// A 32-bit two's-complement number stored little-endian at `p`.
int32_t ReadLE32(const unsigned char* p);
void WriteLE32(unsigned char* p, int32_t value);

}  // namespace quarvel
