// SPDX-License-Identifier: MIT
#include "cli/SearchCommand.h"

#include <unistd.h>
#include <CLI/CLI.hpp>
#include <functional>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>

#include "base/Directory.h"
#include "base/Exceptions.h"
#include "cli/BookCommand.h"
#include "cli/CliSupport.h"
#include "library/CachePlace.h"
#include "library/Indexer.h"

namespace quarvel::cli {

namespace {

using library::Hit;
using library::SearchIndex;

constexpr char kMatchColour[] = "\x1b[01;31m";
constexpr char kPlainColour[] = "\x1b[0m";

// The pieces of a snippet: text between the marks matched.
struct Piece {
  std::string text;
  bool match = false;
};

std::vector<Piece> Pieces(const std::string& snippet) {
  std::vector<Piece> pieces(1);
  for (const char c : snippet) {
    if (c == library::kMatchStart || c == library::kMatchEnd) {
      pieces.push_back({"", c == library::kMatchStart});
      continue;
    }
    pieces.back().text += c;
  }
  std::erase_if(pieces, [](const Piece& p) { return p.text.empty(); });
  return pieces;
}

// The index in the user's cache, or one in memory when it cannot be kept
// there, with a word on standard error why.
std::unique_ptr<SearchIndex> OpenIndex(std::ostream& err) {
  try {
    return std::make_unique<SearchIndex>(library::OpenCacheFolder());
  } catch (const EQuarvelError& e) {
    err << "quarvel-cli: search: cannot keep the index: " << Shown(frontend::ErrorText(e))
        << "; searching without it\n";
    return std::make_unique<SearchIndex>();
  }
}

// The books to search: those given, or every book the index holds whose
// file is still there.
std::vector<FoundBook> BooksToSearch(const SearchOptions& options, SearchIndex& index) {
  if (!options.books.paths.empty()) return FindBooks(options.books.paths, options.books.recursive);
  std::vector<FoundBook> books;
  for (const library::BookRecord& record : index.Books()) {
    std::error_code ec;
    if (std::filesystem::exists(record.key.path, ec)) books.push_back({record.key.path, record.key.path, ""});
  }
  return books;
}

// "indexing 120 of 2000 books" in place on a terminal.
class IndexingLine {
 public:
  explicit IndexingLine(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
  ~IndexingLine() { Clear(); }
  void Show(size_t done, size_t total) {
    if (!enabled_ || total < 2) return;
    const auto now = std::chrono::steady_clock::now();
    if (done < total && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    err_ << "\r\x1b[Kreading books: " << done << " of " << total << std::flush;
    shown_ = true;
  }
  void Clear() {
    if (shown_) err_ << "\r\x1b[K" << std::flush;
    shown_ = false;
  }

 private:
  std::ostream& err_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace

namespace {

int Search(const SearchOptions& options, std::ostream& out, std::ostream& err) {
  const library::Query query = library::ParseQuery(options.query);
  if (query.Empty()) {
    err << "quarvel-cli search: nothing to search for in '" << Shown(options.query) << "'\n"
        << "Try 'quarvel-cli search --help'.\n";
    return kExitUsage;
  }
  std::unique_ptr<SearchIndex> index = OpenIndex(err);
  std::vector<std::string> searched;
  if (options.books.recursive)
    for (const std::string& p : options.books.paths) {
      std::error_code ec;
      if (std::filesystem::is_directory(p, ec)) searched.push_back(p);
    }

  IndexingLine line(err, !options.books.quiet && !options.books.json && IsTerminal(STDERR_FILENO));
  library::UpdateSettings settings;
  settings.jobs = JobsOf(options.books);
  settings.progress = [&](size_t done, size_t total) { line.Show(done, total); };
  settings.describeError = [] { return frontend::CurrentErrorText(); };

  std::vector<FoundBook> books;
  library::UpdateResult update;
  std::vector<Hit> hits;
  // A damaged file is made again once; an index that cannot be used at all
  // gives way to one in memory, and only its failure ends the search.
  bool rebuilt = false;
  for (;;) {
    try {
      books = BooksToSearch(options, *index);
      if (books.empty() && options.books.paths.empty()) {
        err << "quarvel-cli search: no books given, and the index holds none\n"
            << "Try 'quarvel-cli search --help'.\n";
        return kExitUsage;
      }
      update = library::UpdateIndex(*index, books, searched, settings);
      hits = library::SearchBooks(*index, query, update.scope);
      break;
    } catch (const EQuarvelError& e) {
      line.Clear();
      const bool damaged = dynamic_cast<const library::EDamagedIndex*>(&e) != nullptr;
      if (index->Path().empty()) {
        err << "quarvel-cli: search: " << Shown(frontend::ErrorText(e)) << "\n";
        return kExitFailure;
      }
      if (damaged && !rebuilt) {
        // A cache: made again from the books, never trusted.
        err << "quarvel-cli: search: " << Shown(e.Detail()) << "; making it again\n";
        rebuilt = true;
        try {
          index->Rebuild();
          continue;
        } catch (const EQuarvelError&) {
          // Not even that: searched without it, below.
        }
      }
      err << "quarvel-cli: search: cannot use the index: " << Shown(frontend::ErrorText(e))
          << "; searching without it\n";
      index = std::make_unique<SearchIndex>();
    }
  }
  line.Clear();
  if (books.empty()) err << "quarvel-cli: no RB books found\n";
  for (const library::BookFailure& f : update.failures)
    err << "quarvel-cli: " << Shown(f.path) << ": " << f.reason << "\n";

  const bool colour = options.color == "always" || (options.color == "auto" && !options.books.json &&
                                                    IsTerminal(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr);
  if (options.books.json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Hit& h : hits) {
      std::string snippet;
      nlohmann::ordered_json matches = nlohmann::ordered_json::array();
      for (const Piece& p : Pieces(h.snippet)) {
        snippet += p.text;
        if (p.match) matches.push_back(p.text);
      }
      list.push_back({{"book", Text(h.path)},
                      {"title", h.title},
                      {"chapter", h.chapter},
                      {"chapter_index", h.number},
                      {"entry", h.entry},
                      {"snippet", snippet},
                      {"matches", matches}});
    }
    nlohmann::ordered_json failed = nlohmann::ordered_json::array();
    for (const library::BookFailure& f : update.failures)
      failed.push_back({{"book", Text(f.path)}, {"error", f.reason}});
    out << nlohmann::ordered_json{{"query", options.query},
                                  {"hits", std::move(list)},
                                  {"failed", std::move(failed)},
                                  {"summary",
                                   {{"books", books.size()},
                                    {"hits", hits.size()},
                                    {"failed", update.failures.size()},
                                    {"read", update.read},
                                    {"unchanged", update.unchanged},
                                    {"moved", update.moved},
                                    {"removed", update.removed}}}}
               .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
        << "\n";
  } else {
    for (const Hit& h : hits) {
      out << Shown(h.path) << ": " << Shown(h.title) << ": " << Shown(h.chapter) << ": ";
      for (const Piece& p : Pieces(h.snippet)) {
        if (p.match && colour)
          out << kMatchColour << Shown(p.text) << kPlainColour;
        else
          out << Shown(p.text);
      }
      out << "\n";
    }
  }
  CheckOutput(out);
  return hits.empty() ? kExitFailure : kExitOk;
}

}  // namespace

int RunSearch(const SearchOptions& options, std::ostream& out, std::ostream& err) {
  try {
    return Search(options, out, err);
  } catch (...) {
    err << "quarvel-cli: " << frontend::CurrentCommandFailure() << "\n";
    return kExitFailure;
  }
}

}  // namespace quarvel::cli
