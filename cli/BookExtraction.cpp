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
#include "reader/PathSafety.h"

namespace quarvel::cli {

namespace {

namespace fs = std::filesystem;

// The path less its last three characters (its ".rb"), or "".
std::string WithoutExtension(const std::string& path) { return path.size() > 3 ? path.substr(0, path.size() - 3) : ""; }

// Two spellings of one directory ("out/a", "./out/a/") give the same key.
std::string DirectoryKey(const std::string& dir) {
  std::error_code ec;
  fs::path key = fs::weakly_canonical(dir, ec);
  if (ec) key = fs::absolute(dir, ec).lexically_normal();
  std::string text = key.string();
  while (text.size() > 1 && text.back() == kPathSeparator) text.pop_back();
  return text;
}

// Index files carry no content of their own; the window skips them too.
bool IsIndexEntry(const std::string& name) {
  const std::string_view last = LastChars(name, 5);
  return name.size() >= 5 && (last == ".hidx" || last == ".hkey");
}

// The image fix is for books of this producing program only.
bool IsRocketPublisher(const std::string& generator) { return StartsWith(generator, "RocketPublisher"); }

// Runs the image fix over every entry. Raises what the fix raises, led by
// the entry it was working on.
void FixImages(Trbfile& book, const std::string& dir) {
  for (int32_t i = 1; i <= book.Nfiles(); ++i) {
    const std::string name = book.EntryName(i);
    try {
      book.FixRPImages(i, true, false, dir);
    } catch (EQuarvelError& e) {
      e.PrependContext("Cannot fix the images of entry " + std::to_string(i) + " \"" + name + "\" in \"" + dir + "\"");
      throw;
    }
  }
}

// One book, start to end; every failure ends up in `book.error`.
void ExtractOne(BookOutcome& book, const ExtractSettings& settings, const std::shared_ptr<TWorkerPool>& pool) {
  try {
    const auto reader = OpenBook(book.book);
    reader->SetWorkerPool(pool);
    book.entries = reader->Nfiles();
    std::error_code ec;
    fs::create_directories(book.outputDir, ec);
    if (ec)
      throw BookError(book.book, "cannot create the output directory \"" + book.outputDir + "\": " + ec.message());
    for (int32_t i = 1; i <= reader->Nfiles(); ++i) {
      const std::string name = reader->EntryName(i);
      if (!settings.allEntries && IsIndexEntry(name)) continue;
      reader->ExtractFileTo(i, book.outputDir);
      ++book.written;
      const auto size = fs::file_size(JoinInside(book.outputDir, name), ec);
      if (!ec) book.bytes += static_cast<int64_t>(size);
    }
    if (settings.imageFix && IsRocketPublisher(reader->Generator())) {
      FixImages(*reader, book.outputDir);
      book.imagesFixed = true;
    }
  } catch (...) {
    book.error = CurrentFailureText();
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
      b.outputDir = WithoutExtension(path);
      if (b.outputDir.empty()) reason = "no output directory can be made from this path; give one with -o";
    } else if (books.size() == 1) {
      b.outputDir = *output;
    } else {
      const std::string stem = WithoutExtension(fs::path(path).filename().string());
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
