// SPDX-License-Identifier: MIT
#pragma once
// quarvel-cli search: the books whose text matches a query, through the
// search index kept in the user's cache (its row is in cli/main.cpp).

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace quarvel::cli {

struct SearchOptions {
  std::string query;
  BookOptions books;           // paths may be empty: every book the index holds
  std::string color = "auto";  // auto, always, never
};

// Exit status: 0 a chapter matched, 1 none did, 2 nothing to search for.
int RunSearch(const SearchOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quarvel::cli
