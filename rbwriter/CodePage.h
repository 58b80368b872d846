// SPDX-License-Identifier: MIT
#pragma once
// Text for the devices: one byte per character in the code page the book is
// written in. What the code page lacks is written as its nearest Latin form
// (Greek and Cyrillic transliterated, accents dropped), never as a numeric
// character reference, which the devices show as it stands.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quarvel::rbwriter {

// The code pages the devices' firmware reads.
enum class CodePage { Windows1252, Windows1251, Latin1 };

// The code page a name stands for ("windows-1252", "cp1251", "iso-8859-1",
// "latin1", in any case), or nothing.
std::optional<CodePage> CodePageNamed(std::string_view name);
// Its usual name: "windows-1252", "windows-1251", "iso-8859-1".
const char* CodePageName(CodePage page);

class TextEncoder {
 public:
  // Raises UnknownEncoding when the system's iconv lacks the
  // code page.
  explicit TextEncoder(CodePage page);

  // Appends `c` to `out` in the code page: its own byte, else its nearest
  // Latin form (counted in Changed()), else "?" (counted too). Control
  // characters but tab and line feed are dropped.
  void Append(std::string& out, char32_t c);
  // Appends UTF-8 `text` (a malformed byte counts as U+FFFD).
  void AppendUtf8(std::string& out, std::string_view text);
  std::string FromUtf8(std::string_view text) {
    std::string out;
    AppendUtf8(out, text);
    return out;
  }

  // How many characters were not written as themselves.
  int64_t Changed() const { return changed_; }
  CodePage Page() const { return page_; }

 private:
  CodePage page_;
  // The code page's upper half: character -> byte.
  std::unordered_map<char32_t, unsigned char> upper_;
  int64_t changed_ = 0;
};

// The nearest Latin (ASCII) form of `c`, or nothing when there is none.
std::optional<std::string_view> LatinFormOf(char32_t c);

}  // namespace quarvel::rbwriter
