// SPDX-License-Identifier: MIT
#pragma once
// Shared by the conversion's tests: a book converted in a temporary
// directory, its warnings and its EPUB read back.

#include <memory>
#include <string>
#include <vector>

#include "epub/Convert.h"
#include "testing/EpubFile.h"
#include "tests/support/ReaderTestUtil.h"

namespace quarvel::testsupport {

// A fixed date for books whose own date does not matter: 2001-02-03 04:05:06 UTC.
inline constexpr int64_t kFixedTime = 981173106;

struct ConvertedBook {
  TempDir dir;
  std::string bookPath;
  std::string epubPath;
  std::vector<std::string> warnings;
  std::unique_ptr<EpubFile> epub;

  // Saves `w` as book.rb and converts it to book.epub; the date is fixed
  // unless the options give one or `ownDate` asks for the book's.
  explicit ConvertedBook(const RbWriter& w, epub::ConvertOptions options = {}, bool ownDate = false) {
    bookPath = SaveBook(dir, w);
    epubPath = dir / "book.epub";
    if (!ownDate && !options.modified) options.modified = kFixedTime;
    options.onWarning = [this](const std::string& s) { warnings.push_back(s); };
    epub::ConvertBook(bookPath, epubPath, options);
    epub = std::make_unique<EpubFile>(epubPath);
  }

  const std::string& Opf() const { return epub->Data("EPUB/package.opf"); }
  const std::string& Nav() const { return epub->Data("EPUB/nav.xhtml"); }
};

// The text between the first `open` and the `close` after it; "" when absent.
inline std::string Between(const std::string& s, const std::string& open, const std::string& close) {
  const size_t a = s.find(open);
  if (a == std::string::npos) return "";
  const size_t b = s.find(close, a + open.size());
  return b == std::string::npos ? "" : s.substr(a + open.size(), b - a - open.size());
}

// Every match of `open`...`close` in order.
inline std::vector<std::string> AllBetween(const std::string& s, const std::string& open, const std::string& close) {
  std::vector<std::string> found;
  for (size_t a = s.find(open); a != std::string::npos; a = s.find(open, a + 1)) {
    const size_t b = s.find(close, a + open.size());
    if (b == std::string::npos) break;
    found.push_back(s.substr(a + open.size(), b - a - open.size()));
  }
  return found;
}

}  // namespace quarvel::testsupport
