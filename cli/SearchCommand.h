// SPDX-License-Identifier: MIT
#pragma once
// quarvel-cli search: the books whose text matches a query, through the
// search index kept in the user's cache.

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace CLI {
class App;
}

namespace quarvel::cli {

struct SearchOptions {
  std::string query;
  BookOptions books;           // paths may be empty: every book the index holds
  std::string color = "auto";  // auto, always, never
};

// Adds the command and its options to `app`; returns it. Its long help is
// SearchHelp().
CLI::App* AddSearchCommand(CLI::App& app, SearchOptions& options);
std::string SearchHelp();

// Exit status: 0 a chapter matched, 1 none did, 2 nothing to search for.
int RunSearch(const SearchOptions& options, std::ostream& out, std::ostream& err);

}  // namespace quarvel::cli
