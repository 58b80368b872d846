// SPDX-License-Identifier: MIT
#pragma once
// What every written book must show when read back by our own reader: each
// page's index points where it says, and the source's words come in order.

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/Text.h"
#include "base/Utf8.h"
#include "rbwriter/CodePage.h"
#include "reader/BookIndex.h"
#include "reader/CheckBook.h"
#include "reader/EntryContent.h"

namespace quarvel::testsupport {

inline std::string EntryBytes(const BookIndex& book, int32_t index) {
  EntryContent content(book, index);
  std::string bytes;
  content.Read(0, content.Size(), [&](const char* d, size_t n) { bytes.append(d, n); });
  return bytes;
}

inline int32_t EntryNamed(const BookIndex& book, const std::string& name) {
  for (int32_t i = 1; i <= book.EntryCount(); ++i)
    if (book.Entry(i).name == name) return i;
  return 0;
}

inline bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What is wrong with the index of every page of the book at `path`: a page
// without one, counts that do not match, a tag nested in a tag not listed,
// a paragraph whose offset is not the first thing after its tag, an anchor
// whose offset is not its "<A NAME". Empty for a sound book.
inline std::vector<std::string> PageIndexProblems(const std::string& path) {
  std::vector<std::string> problems;
  const BookIndex book = OpenBook(path);
  for (int32_t i = 1; i <= book.EntryCount(); ++i) {
    const std::string name = book.Entry(i).name;
    if (!EndsWith(name, ".html")) continue;
    const std::string stem = name.substr(0, name.size() - 5);
    const int32_t hidx = EntryNamed(book, stem + ".hidx");
    if (hidx == 0) {
      problems.push_back(name + ": no index page");
      continue;
    }
    const std::string page = EntryBytes(book, i);
    std::istringstream in(EntryBytes(book, hidx));
    std::string line;
    auto header = [&](const std::string& section) {
      if (!std::getline(in, line) || line.rfind("[" + section + " ", 0) != 0 || line.back() != ']') {
        problems.push_back(name + ": no [" + section + " N] line");
        return -1;
      }
      return std::atoi(line.c_str() + section.size() + 2);
    };
    std::vector<std::string> tags;
    const int tagCount = header("tags");
    for (int t = 0; t < tagCount && std::getline(in, line); ++t) {
      const size_t space = line.rfind(' ');
      const int parent = std::atoi(line.c_str() + space + 1);
      tags.push_back(line.substr(0, space));
      if (parent < -1 || parent >= t || (t > 0 && parent < 0)) problems.push_back(name + ": tag line " + line);
    }
    if (tags.size() < 2 || tags[0] != "<HTML>" || tags[1] != "<BODY>")
      problems.push_back(name + ": tags do not begin <HTML> <BODY>");
    const int paragraphs = header("paragraphs");
    for (int p = 0; p < paragraphs && std::getline(in, line); ++p) {
      std::istringstream fields(line);
      long long offset = -1;
      int tag = -1;
      fields >> offset >> tag;
      if (tag < 2 || tag >= static_cast<int>(tags.size()) || offset < 0 ||
          offset >= static_cast<long long>(page.size())) {
        problems.push_back(name + ": paragraph line " + line);
        continue;
      }
      // The text there is what follows the paragraph's tag, nothing but
      // tags between them.
      const std::string& written = tags[static_cast<size_t>(tag)];
      const size_t at = page.rfind(written, static_cast<size_t>(offset));
      bool onlyTags = at != std::string::npos;
      for (size_t c = at + written.size(); onlyTags && c < static_cast<size_t>(offset); ++c) {
        if (page[c] != '<') {
          onlyTags = false;
          break;
        }
        c = page.find('>', c);
        if (c == std::string::npos) onlyTags = false;
      }
      const bool startsContent = page[offset] != '<' || page.compare(offset, 4, "<IMG") == 0;
      if (!onlyTags || !startsContent)
        problems.push_back(name + ": paragraph at " + std::to_string(offset) + " after " + written);
    }
    const int names = header("names");
    for (int n = 0; n < names && std::getline(in, line); ++n) {
      const size_t close = line.rfind('"');
      const std::string anchor = line.substr(1, close - 1);
      const long long offset = std::atoll(line.c_str() + close + 1);
      if (page.compare(static_cast<size_t>(offset), 10 + anchor.size(), "<A NAME=\"" + anchor + "\"") != 0)
        problems.push_back(name + ": anchor " + anchor + " at " + std::to_string(offset));
    }
    if (std::getline(in, line)) problems.push_back(name + ": lines after the names");
  }
  return problems;
}

// Everything our reader finds wrong with the book at `path`: what verify
// reports, and what PageIndexProblems does.
inline std::vector<std::string> BookProblems(const std::string& path) {
  std::vector<std::string> problems;
  const BookCheck check = CheckBook(path, nullptr, {});
  if (check.failure) problems.push_back("the book cannot be checked");
  for (const BookProblem& p : check.problems) problems.push_back(p.name + ": " + p.text);
  for (std::string& p : PageIndexProblems(path)) problems.push_back(std::move(p));
  return problems;
}

// The words of UTF-8 `text`: runs of letters and digits, each letter in its
// Latin form, so that the source's words compare with the book's.
inline std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  auto add = [&](char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  };
  size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Char ch = DecodeUtf8At(text, pos);
    const size_t length = ch.length == 0 ? 1 : ch.length;
    if (ch.length > 0 && ch.codePoint >= 0x80) {
      if (const auto latin = rbwriter::LatinFormOf(ch.codePoint)) {
        for (char c : *latin) add(c);
      } else {
        add(' ');
      }
    } else {
      add(text[pos]);
    }
    pos += length;
  }
  add(' ');
  return words;
}

// The words of a written book's pages (Windows-1252) in reading order: its
// pages in their order, the contents page left out, tags and entities
// taken as spaces.
inline std::vector<std::string> BookWords(const std::string& path) {
  const BookIndex book = OpenBook(path);
  const std::string contents = book.Info().menu;
  std::string text;
  for (int32_t i = 1; i <= book.EntryCount(); ++i) {
    const std::string name = book.Entry(i).name;
    if (!EndsWith(name, ".html") || name == contents) continue;
    const std::string page = Windows1252ToUtf8(EntryBytes(book, i));
    bool inTag = false;
    for (size_t c = 0; c < page.size(); ++c) {
      if (page[c] == '<') inTag = true;
      if (page[c] == '&') {
        const size_t semi = page.find(';', c);
        text += ' ';
        if (semi != std::string::npos) c = semi;
        continue;
      }
      text += inTag ? ' ' : page[c];
      if (page[c] == '>') inTag = false;
    }
    text += ' ';
  }
  return Words(text);
}

// The first of `source`'s words that `book` does not hold in order, or
// empty when all are there.
inline std::string FirstMissingWord(const std::vector<std::string>& source, const std::vector<std::string>& book) {
  size_t at = 0;
  for (const std::string& w : source) {
    while (at < book.size() && book[at] != w) ++at;
    if (at == book.size()) return w;
    ++at;
  }
  return {};
}

}  // namespace quarvel::testsupport
