// SPDX-License-Identifier: MIT
#pragma once
// The source's markup as the devices' pages: the tags they render, text in
// their code page, links to the new page names, pictures converted, and
// each page's index.

#include <string>
#include <utility>
#include <vector>

#include "book/Book.h"
#include "rbwriter/BookWriter.h"
#include "rbwriter/CodePage.h"

namespace quarvel::rbwriter {

struct LaidOutPage {
  std::string name;  // the entry's name without its suffix
  std::string html;  // in the book's code page
  PageIndex index;
};

struct LaidOutBook {
  std::vector<LaidOutPage> pages;                             // in reading order, the contents page last
  std::string contentsName;                                   // its name without suffix
  std::string infoName;                                       // the information record's name without suffix
  std::vector<std::pair<std::string, std::string>> pictures;  // name without suffix, PNG
  std::vector<std::string> warnings;
};

// Lays out every linear chapter of `source`, then the contents page. Raises
// NothingToRead (subject Source) when no chapter has any text or picture, and
// what reading the book raises.
LaidOutBook LayOutPages(book::Book& source, const WriteOptions& options, TextEncoder& encoder);

}  // namespace quarvel::rbwriter
