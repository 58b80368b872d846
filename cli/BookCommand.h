// SPDX-License-Identifier: MIT
#pragma once
// The run every command that takes books shares: the books found, the work
// spread over --jobs threads, each book's text or JSON written in the order
// given, failures on standard error, the progress line and the summary.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "frontend/Messages.h"
#include "library/BookFinder.h"

namespace quarvel {
class WorkerPool;
}

namespace quarvel::cli {

using library::FoundBook;

// The books of `paths` (library/BookFinder.h), their errors in plain words.
inline std::vector<FoundBook> FindBooks(const std::vector<std::string>& paths, bool recursive) {
  return library::FindBooks(paths, recursive, [](const EQuarvelError& e) { return frontend::ErrorText(e); });
}

// What became of one book.
struct BookResult {
  std::string text;                                                // its lines on standard output (text mode)
  nlohmann::ordered_json json = nlohmann::ordered_json::object();  // its object in "books" (JSON mode)
  std::vector<std::string> notes;  // lines on standard error after "quarvel-cli: BOOK: "
  std::string error;               // why it failed, after "quarvel-cli: BOOK: "; empty when done
  // Failed without a message of its own: its lines on standard output say
  // why (verify's problems).
  bool damaged = false;
  int64_t bytes = 0;  // written

  bool Failed() const { return damaged || !error.empty(); }
};

// How a command words its summary: "3 books done, 1 failed, 20003 bytes
// written" unless it says otherwise.
using SummaryWords = std::function<std::string(size_t done, size_t failed, int64_t bytes)>;

struct BookRunSetup {
  bool writesFiles = false;  // bytes_written in the summary
  // Each book's text is led by "BOOK:" and a blank line parts the books when
  // there are several (info, list); else each book's lines name it themselves.
  bool headed = false;
  // What the pool's threads do, which sets how many there are.
  enum class Threads {
    Books,    // books side by side only (info, list): the cores, never more than the books
    InBook,   // also a book's own work (convert, create): --jobs or the cores
    ByBytes,  // a book's own work in proportion to its bytes (extract, verify): --jobs or ThreadsForWork
  };
  Threads threads = Threads::Books;
  SummaryWords summary;
  // Adds the command's own keys to the JSON summary, after the run.
  std::function<void(nlohmann::ordered_json& summary)> moreSummary;
};

// One book, `found.path`, the i-th of the run: fills `result`. `progress`
// takes the share done, 0 .. 1. Must not raise.
using BookWork = std::function<void(size_t i, const FoundBook& found, const std::shared_ptr<WorkerPool>& pool,
                                    const std::function<void(double)>& progress, BookResult& result)>;

// Runs `work` on the books of `books` (already found), with the threads
// --jobs and `setup` call for, and writes the output. Returns the exit status: 1 when a book failed or standard output
// could not be written.
int RunBooks(const BookOptions& options, const std::vector<FoundBook>& books, const BookRunSetup& setup,
             const BookWork& work, std::ostream& out, std::ostream& err);

// The threads --jobs asks for, or the cores.
int JobsOf(const BookOptions& options);

}  // namespace quarvel::cli
