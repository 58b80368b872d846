// SPDX-License-Identifier: MIT
#include "library/Query.h"

#include <algorithm>
#include <cctype>

namespace quarvel::library {

namespace {

// Control characters part words as blanks do (a zero byte would end the
// expression for SQLite).
bool Blank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7F;
}

void Add(Query& query, std::string text, bool phrase) {
  for (char& c : text)
    if (Blank(c)) c = ' ';
  QueryTerm term;
  term.phrase = phrase;
  while (!text.empty() && text.back() == '*') {
    term.prefix = true;
    text.pop_back();
  }
  // A phrase's blanks at its ends say nothing.
  while (!text.empty() && Blank(text.back())) text.pop_back();
  size_t start = 0;
  while (start < text.size() && Blank(text[start])) ++start;
  text.erase(0, start);
  // Signs alone are no word: the index parts words at them, and a term of
  // nothing would match nothing.
  const bool word = std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u);
  });
  if (!word) return;
  term.text = std::move(text);
  query.terms.push_back(std::move(term));
}

}  // namespace

Query ParseQuery(std::string_view text) {
  Query query;
  size_t i = 0;
  while (i < text.size()) {
    if (Blank(text[i])) {
      ++i;
    } else if (text[i] == '"') {
      const size_t close = text.find('"', i + 1);
      const size_t end = close == std::string_view::npos ? text.size() : close;
      std::string phrase(text.substr(i + 1, end - i - 1));
      i = end == text.size() ? end : end + 1;
      // "a phrase"* reaches for any last word that begins so.
      while (i < text.size() && text[i] == '*') {
        phrase += '*';
        ++i;
      }
      Add(query, std::move(phrase), true);
    } else {
      size_t end = i;
      while (end < text.size() && !Blank(text[end]) && text[end] != '"') ++end;
      Add(query, std::string(text.substr(i, end - i)), false);
      i = end;
    }
  }
  return query;
}

std::string MatchExpression(const Query& query) {
  std::string match;
  for (const QueryTerm& term : query.terms) {
    if (!match.empty()) match += " AND ";
    match += '"';
    for (const char c : term.text) {
      if (c == '"') match += '"';
      match += c;
    }
    match += '"';
    if (term.prefix) match += " *";
  }
  return match;
}

}  // namespace quarvel::library
