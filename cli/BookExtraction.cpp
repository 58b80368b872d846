#include "cli/BookExtraction.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/WorkerPool.h"
#include "cli/CliSupport.h"
#include "reader/ExtractBook.h"
#include "reader/PathSafety.h"

namespace quarvel::cli {

namespace {

namespace fs = std::filesystem;

// Two spellings of one directory ("out/a", "./out/a/") give the same key.
std::string DirectoryKey(const std::string& dir) {
  std::error_code ec;
  fs::path key = fs::weakly_canonical(dir, ec);
  if (ec) key = fs::absolute(dir, ec).lexically_normal();
  std::string text = key.string();
  while (text.size() > 1 && text.back() == kPathSeparator) text.pop_back();
  return text;
}

// Keeps what a book's run did; decides nothing.
class Outcome : public TExtractObserver {
 public:
  explicit Outcome(BookOutcome& book) : book_(book) {}

  void BookProbed(const Trbfile& reader, const std::string&) override {
    probed_ = true;
    book_.entries = reader.Nfiles();
  }
  void ImageFixStarted(const Trbfile& reader, int32_t index) override {
    fixing_ = index;
    fixingName_ = reader.EntryName(index);
  }
  void Done(const TExtractResult& result) override {
    book_.written = static_cast<int32_t>(result.files.size());
    book_.bytes = result.bytes;
    book_.imagesFixed = result.imagesFixed;
    book_.files = result.files;
  }

  // The error that ended the run, as one line.
  std::string FailureText() const {
    try {
      throw;
    } catch (EQuarvelError& e) {
      // An error of the probe concerns the book as a whole; one of the image
      // fix, the entry it was working on.
      if (!probed_) return EscapeControl(book_.book) + ": " + EscapeControl(e.Message());
      if (fixing_ > 0)
        e.PrependContext("Cannot fix the images of entry " + std::to_string(fixing_) + " \"" + fixingName_ + "\" in \"" +
                         book_.outputDir + "\"");
      return CurrentFailureText();
    } catch (...) {
      return CurrentFailureText();
    }
  }

 private:
  BookOutcome& book_;
  bool probed_ = false;
  int32_t fixing_ = 0;
  std::string fixingName_;
};

// One book, start to end; every failure ends up in `book.error`.
void ExtractOne(BookOutcome& book, const ExtractSettings& settings, const std::shared_ptr<TWorkerPool>& pool) {
  Trbfile reader;
  reader.SetMaintainConsistancy(true);
  reader.SetWorkerPool(pool);
  Outcome outcome(book);
  TExtractOptions options;
  options.SkipIndexFiles = !settings.allEntries;
  options.ImageFix = settings.imageFix;
  options.OutputDir = book.outputDir;
  try {
    if (!ExtractBook(reader, book.book, options, outcome).isBook)
      book.error = EscapeControl(book.book) + ": " + EscapeControl(ProbeFailure(reader));
  } catch (...) {
    book.error = outcome.FailureText();
  }
}

}  // namespace

std::vector<BookOutcome> PlanBooks(const std::vector<std::string>& books, const std::optional<std::string>& output) {
  std::vector<BookOutcome> plan;
  std::map<std::string, std::string> owners;  // directory key -> the book that has it
  for (const std::string& path : books) {
    BookOutcome& b = plan.emplace_back();
    b.book = path;
    std::string reason;
    if (!output) {
      b.outputDir = OutputDirectory(path);
      if (b.outputDir.empty()) reason = "no output directory can be made from this path; give one with -o";
    } else if (books.size() == 1) {
      b.outputDir = *output;
    } else {
      const std::string stem = OutputDirectory(fs::path(path).filename().string());
      if (stem.empty())
        reason = "no output directory can be made from this file name";
      else
        b.outputDir = (fs::path(*output) / stem).string();
    }
    if (reason.empty()) {
      const auto [owner, isNew] = owners.emplace(DirectoryKey(b.outputDir), path);
      if (!isNew) reason = "its output directory \"" + b.outputDir + "\" is already that of \"" + owner->second + "\"";
    }
    if (!reason.empty()) {
      b.outputDir.clear();
      b.error = EscapeControl(path) + ": " + EscapeControl(reason);
    }
  }
  return plan;
}

void ExtractBooks(std::vector<BookOutcome>& books, const ExtractSettings& settings,
                  const std::function<void(const BookOutcome&)>& report) {
  const int jobs = std::max(settings.jobs, 1);
  // Declared first, so it outlives every reader that holds it: the last
  // reference to a pool must not go on one of its own threads.
  const std::shared_ptr<TWorkerPool> pool = jobs > 1 ? std::make_shared<TWorkerPool>(jobs - 1) : nullptr;

  std::mutex mutex;
  std::condition_variable runnerEnded;
  size_t next = 0, reported = 0;
  std::vector<bool> done(books.size());
  // Takes books in turn until none is left; reports every book whose turn
  // to be reported has come.
  const auto run = [&] {
    for (;;) {
      size_t i;
      {
        const std::lock_guard lock(mutex);
        if (next == books.size()) return;
        i = next++;
      }
      if (!books[i].Failed()) ExtractOne(books[i], settings, pool);
      const std::lock_guard lock(mutex);
      done[i] = true;
      while (reported < books.size() && done[reported]) report(books[reported++]);
    }
  };

  const auto toDo = static_cast<size_t>(std::count_if(books.begin(), books.end(), [](const BookOutcome& b) {
    return !b.Failed();
  }));
  // Whole books side by side while there are enough of them; the threads
  // left over decode pages for the books that are running.
  // left over decode pages for the books that are running. This thread runs
  // books too.
  const int helpers =
      pool && toDo > 1 ? static_cast<int>(std::min<size_t>(static_cast<size_t>(pool->Threads()), toDo - 1)) : 0;
  int running = helpers;
  for (int h = 0; h < helpers; ++h) {
    pool->Submit([&] {
      run();
      const std::lock_guard lock(mutex);
      --running;
      runnerEnded.notify_all();
    });
  }
  run();
  std::unique_lock lock(mutex);
  runnerEnded.wait(lock, [&] { return running == 0; });
}

}  // namespace quarvel::cli
