// SPDX-License-Identifier: MIT
#include "cli/BookCommand.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "base/Text.h"
#include "base/WorkerPool.h"
#include "cli/CliSupport.h"
#include "cli/ParallelBooks.h"
#include "cli/Progress.h"
#include "reader/ExtractBook.h"

namespace quarvel::cli {

namespace {

// Zero takes the plural: 0 gives "0 books", 1 gives "1 book".
std::string Plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string DefaultSummary(size_t done, size_t failed, int64_t bytes, bool writesFiles) {
  std::string line = Plural(done, "book", "books") + " done, " + std::to_string(failed) + " failed";
  if (writesFiles) line += ", " + Plural(static_cast<size_t>(bytes), "byte", "bytes") + " written";
  return line;
}

}  // namespace

int JobsOf(const BookOptions& options) { return options.jobs > 0 ? options.jobs : WorkerPool::Cores(); }

// The first function given to ForEachBook fills results[i] for its own book. The second turns that
// slot into output and alone changes the totals and the JSON list, so `work` needs no knowledge of
// either.
int RunBooks(const BookOptions& options, const std::vector<FoundBook>& books, const BookRunSetup& setup,
             const BookWork& work, std::ostream& out, std::ostream& err) {
  // With JSON asked for, an empty run goes on, so that the reader still gets a document with an
  // empty list and zero counts; the exit status is a failure in both cases.
  if (books.empty() && !options.json) {
    err << "quarvel-cli: " << frontend::CommandReason(EQuarvelError("no RB books found", ErrorCause::NotABook)) << "\n";
    return kExitFailure;
  }
  std::vector<int64_t> sizes;
  int64_t allBytes = 0;
  for (const FoundBook& b : books) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(b.path, ec);
    // A size that cannot be read counts as 0 and is still pushed, so that sizes[i] stays the size
    // of books[i] for the progress line.
    sizes.push_back(ec ? 0 : static_cast<int64_t>(size));
    allBytes += sizes.back();
  }
  ProgressLine progress(!options.quiet && IsTerminal(STDERR_FILENO), sizes);

  std::vector<BookResult> results(books.size());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  size_t failed = 0;
  int64_t bytes = 0;
  const bool several = books.size() > 1 || options.recursive;
  // Declared before the work, so that it outlives every task that holds it.
  using Threads = BookRunSetup::Threads;
  // The bytes decide only when the command asks for that and no --jobs was given; a positive
  // --jobs goes before them. In Books mode the count is then capped: 8 jobs for 3 books become 3.
  int jobs = setup.threads == Threads::ByBytes && options.jobs <= 0 ? ThreadsForWork(allBytes) : JobsOf(options);
  // Threads past the books' count would only wait.
  if (setup.threads == Threads::Books)
    jobs = static_cast<int>(std::min<size_t>(static_cast<size_t>(jobs), books.size()));
  const std::shared_ptr<WorkerPool> pool = PoolForJobs(jobs);
  ForEachBook(
      books.size(), pool,
      [&](size_t i) {
        const FoundBook& found = books[i];
        BookResult& result = results[i];
        progress.Started(i, found.path);
        // A book the finder refused skips the work but still passes through Started and Finished,
        // so the progress line accounts for it.
        if (!found.error.empty()) {
          result.error = found.error;
        } else {
          work(
              i, found, pool, [&progress, i](double share) { progress.Advanced(i, share); }, result);
        }
        progress.Finished(i);
      },
      [&](size_t i) {
        BookResult& result = results[i];
        const std::string shownPath = Shown(books[i].path);
        // The progress line is taken off before anything is written, or the book's lines would run
        // into it on a terminal.
        progress.Clear();
        bytes += result.bytes;
        if (result.Failed()) ++failed;
        if (options.json) {
          nlohmann::ordered_json entry = {{"book", Text(books[i].path)}};
          // The object keeps the order of insertion: "book" leads, the command's own keys follow,
          // and "error" is set last, replacing a key of that name from the command.
          entry.update(result.json);
          if (!result.error.empty()) entry["error"] = result.error;
          list.push_back(std::move(entry));
        } else if (!result.text.empty() && (result.error.empty() || result.damaged)) {
          if (setup.headed && several) out << (i > 0 ? "\n" : "") << shownPath << ":\n";
          out << result.text;
        }
        if (!result.notes.empty() || !result.error.empty()) out.flush();  // the lines before it come first
        for (const std::string& note : result.notes) err << "quarvel-cli: " << shownPath << ": " << note << "\n";
        if (!result.error.empty()) err << "quarvel-cli: " << shownPath << ": " << result.error << "\n";
        result = BookResult();  // what has been written is not kept
      });
  progress.Clear();

  const size_t done = books.size() - failed;
  if (options.json) {
    nlohmann::ordered_json summary = {{"books", books.size()}, {"done", done}, {"failed", failed}};
    if (setup.writesFiles) summary["bytes_written"] = bytes;
    // Called while `summary` is still whole: it is moved into the document just below.
    if (setup.moreSummary) setup.moreSummary(summary);
    out << EscapeJsonControls(
               nlohmann::ordered_json{{"books", std::move(list)}, {"summary", std::move(summary)}}.dump(2))
        << "\n";
  } else if (several && !options.quiet) {
    out << (setup.summary ? setup.summary(done, failed, bytes) : DefaultSummary(done, failed, bytes, setup.writesFiles))
        << "\n";
  }
  // A failed write makes the whole run fail, even when each book was done. The error is caught
  // here, so callers get it as an exit status.
  try {
    CheckOutput(out);
  } catch (const EQuarvelError&) {
    err << "quarvel-cli: " << frontend::CurrentCommandFailure() << "\n";
    return kExitFailure;
  }
  return failed == 0 && !books.empty() ? kExitOk : kExitFailure;
}

}  // namespace quarvel::cli
