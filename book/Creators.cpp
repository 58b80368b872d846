// SPDX-License-Identifier: MIT
#include "book/Creators.h"
#include "base/Text.h"

#include "book/Encoding.h"

namespace quarvel::book {

namespace {

// Splits one text of names into creators and joins creators back into one text. CreatorsFrom cuts
// at each ampersand and hands the parts to CreatorFrom, which swaps the halves around a single
// comma. JoinCreators runs that same function over a sort form before writing it, so both
// directions follow one rule.
Creator CreatorFrom(std::string_view text) {
  const std::string name = Trim(text);
  const size_t comma = name.find(',');
  // Both halves must hold more than blanks: "Doe," and "Smith, John, Jr." fail here and stay whole
  // as names.
  if (comma != std::string::npos && name.find(',', comma + 1) == std::string::npos &&
      !Trim(name.substr(0, comma)).empty() && !Trim(name.substr(comma + 1)).empty())
    return {Trim(name.substr(comma + 1)) + " " + Trim(name.substr(0, comma)),
            Trim(name.substr(0, comma)) + ", " + Trim(name.substr(comma + 1)), ""};
  return {name, "", ""};
}

bool IsAuthor(const Creator& c) { return c.role.empty() || c.role == "aut"; }

}  // namespace

std::vector<Creator> CreatorsFrom(std::string_view text) {
  std::vector<Creator> creators;
  size_t start = 0;
  for (;;) {
    const size_t amp = text.find('&', start);
    const std::string_view part =
        text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!Trim(part).empty()) creators.push_back(CreatorFrom(part));
    if (amp == std::string_view::npos) return creators;
    start = amp + 1;
  }
}

// Takes two passes, because one author anywhere in the list leaves out the editors and
// translators, even those named before that author.
std::string JoinCreators(const std::vector<Creator>& creators) {
  bool anyAuthor = false;
  for (const Creator& c : creators) anyAuthor = anyAuthor || IsAuthor(c);
  std::string text;
  for (const Creator& c : creators) {
    if (anyAuthor && !IsAuthor(c)) continue;
    std::string name = Trim(c.name);
    // Skipped before the separator is added, so a blank name leaves no stray ampersand.
    if (name.empty()) continue;
    // The sort form where it reads back as the name: the sort form is kept.
    if (!c.fileAs.empty() && CreatorFrom(c.fileAs).name == name) name = Trim(c.fileAs);
    text += (text.empty() ? "" : " & ") + name;
  }
  return text;
}

std::string CreatorNames(const std::vector<Creator>& creators) {
  std::string text;
  for (const Creator& c : creators)
    if (!c.name.empty()) text += (text.empty() ? "" : " & ") + c.name;
  return text;
}

}  // namespace quarvel::book
