// SPDX-License-Identifier: MIT
#pragma once
// The people a book names in one text, as an RB book's AUTHOR holds them
// ("Smith, John & Doe, Jane"), and back: one rule for the reader and the
// writer, so that a book written and read again names the same people.

#include <string>
#include <string_view>
#include <vector>

#include "book/Book.h"

namespace quarvel::book {

// The authors `text` names: parted at "&", each "Doe, Jane" shown as "Jane
// Doe" and sorted as "Doe, Jane"; a name with no comma, or more than one,
// as it is (and no sort form). Blanks at either end go; empty parts too.
std::vector<Creator> CreatorsFrom(std::string_view text);

// The authors among `creators` (role empty or "aut"; all of them when none
// is an author) as one text CreatorsFrom reads back to the same names and
// sort forms: each as its sort form where that reads back as its name
// ("Doe, Jane"), else its name, parted by " & " (a name that
// holds "&" itself reads back as two).
std::string JoinCreators(const std::vector<Creator>& creators);

// The names of `creators` as a view shows them: "Jane Doe & John Smith".
std::string CreatorNames(const std::vector<Creator>& creators);

}  // namespace quarvel::book
