// SPDX-License-Identifier: MIT
#pragma once
// What a person types to search the books' text: words, all of which must
// be there in any order; "a phrase" in double quotes, its words in that
// order; a word ending in * for any word that begins so.

#include <string>
#include <string_view>
#include <vector>

namespace quarvel::library {

struct QueryTerm {
  std::string text;  // a word or a phrase, as typed (UTF-8)
  bool phrase = false;
  bool prefix = false;  // a trailing *
};

struct Query {
  std::vector<QueryTerm> terms;
  bool Empty() const { return terms.empty(); }
};

// The terms of `text`. A quote left open runs to the end; blanks and
// control characters part terms; stars and ASCII signs alone ("!!!", "-")
// make no term. Never raises but std::bad_alloc.
Query ParseQuery(std::string_view text);

// The FTS5 query expression of `query`: every term quoted as a string of
// its own (quotes in it doubled), so that nothing typed is read as FTS5's
// syntax; terms joined by AND, a prefix term followed by *. Empty for an
// empty query.
std::string MatchExpression(const Query& query);

}  // namespace quarvel::library
