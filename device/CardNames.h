// SPDX-License-Identifier: MIT
#pragma once
// The names books carry on a memory card and on the device. The devices'
// firmware reads short plain names: ASCII letters, digits, '-' and '_',
// at most 31 characters before ".rb". The card is FAT, where names that
// differ only in case are one name.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::device {

// The most characters before ".rb".
inline constexpr size_t kMaxStemLength = 31;
// The extension every book on the card carries.
inline constexpr std::string_view kBookExtension = ".rb";

// A name stem for a book: made from `title` (UTF-8; what is not ASCII is
// written in its nearest Latin form, as the writer transliterates text, or
// left out), else from `fallback` (a source's file name, its extension
// dropped), else "book". Runs of anything else (blanks, punctuation)
// become one '_'; never longer than kMaxStemLength, never a name FAT keeps
// for devices (CON, NUL, COM1, ...).
std::string BookStem(std::string_view title, std::string_view fallback);

// True when `a` and `b` are one name on FAT: equal but for the case of
// ASCII letters.
bool SameCardName(std::string_view a, std::string_view b);

// True when `name` ends in ".rb", in any case, after at least one character.
bool HasBookExtension(std::string_view name);

// True for a name a book of ours may carry on the card or the device: a
// stem as BookStem makes them, then ".rb" (in any case).
bool IsBookFileName(std::string_view name);

// Hands out the books' file names of one run: "STEM.rb", else
// "STEM-2.rb", "STEM-3.rb", ... (the stem cut to make room) when a book of
// this run already took the name. A name a file already on the card
// carries is handed out too, in that file's own spelling, so that the
// caller can keep the file or replace it rather than make a second one
// FAT would refuse.
class CardNamer {
 public:
  // `onCard`: the names already in the card's book folder.
  explicit CardNamer(std::vector<std::string> onCard);

  struct Name {
    std::string file;     // the name to write
    bool onCard = false;  // a file of that name (case aside) is on the card
  };
  Name Claim(std::string_view stem);

 private:
  std::optional<std::string> Find(const std::vector<std::string>& names, std::string_view name) const;
  std::vector<std::string> onCard_;
  std::vector<std::string> claimed_;
};

}  // namespace quarvel::device
