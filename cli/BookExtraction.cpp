// SPDX-License-Identifier: MIT
#include "cli/BookExtraction.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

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
  // Links are resolved in the part of the path that exists and the rest is normalized by its text,
  // so this works for a directory not made yet.
  std::error_code ec;
  fs::path key = fs::weakly_canonical(dir, ec);
  // The fallback compares by spelling alone: it removes "." and ".." but follows no links.
  if (ec) key = fs::absolute(dir, ec).lexically_normal();
  // A trailing separator would make "out/a/" differ from "out/a", so it is cut off; the size test
  // keeps the root "/" from becoming empty.
  std::string text = key.string();
  while (text.size() > 1 && text.back() == kPathSeparator) text.pop_back();
  return text;
}

// Keeps what a book's run did; decides nothing.
class Outcome : public ExtractObserver {
 public:
  // Both arguments are held by reference and must outlive this object.
  Outcome(BookOutcome& book, const std::function<void(double)>& progress) : book_(book), progress_(progress) {}

  void BookProbed(const BookIndex* book, const std::string&) override {
    if (book) book_.entries = book->EntryCount();
  }
  // The latest entry is remembered so that FailureText can name it if the run then ends with an
  // error.
  void EntryStarted(const BookIndex& book, int32_t index) override {
    entry_ = index;
    entryName_ = book.Entry(index).name;
  }
  void Progress(const ExtractProgress& progress) override {
    // The cast comes before the division: 3 of 4 entries gives 0.75, where whole numbers would
    // give 0. A book without entries reports nothing, which avoids dividing by zero.
    if (progress_ && progress.entries > 0) progress_(static_cast<double>(progress.entriesDone) / progress.entries);
  }
  void ImageFixStarted(const BookIndex& book, int32_t index) override {
    // Never set back, so an error from here on is worded as one of the image fix.
    fixing_ = true;
    entry_ = index;
    entryName_ = book.Entry(index).name;
  }
  // These fields are filled only here; a run that raises before this call leaves them at their
  // defaults.
  void Done(const ExtractResult& result) override {
    book_.written = static_cast<int32_t>(result.files.size());
    book_.bytes = result.bytes;
    book_.skipped = result.skipped;
    book_.imagesFixed = result.imagesFixed;
    book_.files = result.files;
    book_.unwritten = result.unwritten;
  }

  // Inside a catch block: the error that ended the run, as the reason the
  // book failed, naming the entry it concerns.
  std::string FailureText() const {
    if (fixing_) return frontend::ImageFixFailureText(entry_, entryName_, book_.outputDir);
    return frontend::CurrentCommandReason({.noSizeLimit = true}, entry_, entryName_);
  }

 private:
  BookOutcome& book_;
  const std::function<void(double)>& progress_;
  bool fixing_ = false;
  int32_t entry_ = 0;
  std::string entryName_;
};

}  // namespace

void ExtractOne(BookOutcome& book, const ExtractSettings& settings, const std::shared_ptr<WorkerPool>& pool,
                const std::function<void(double)>& progress) {
  // A book refused in planning keeps its first error, and its empty output directory never reaches
  // the extraction.
  if (book.Failed()) return;
  Outcome outcome(book, progress);
  ExtractOptions options;
  options.SkipIndexFiles = !settings.allEntries;
  options.ImageFix = settings.imageFix;
  options.OutputDir = book.outputDir;
  // A directory may be a link only when the user named it, not when it was made from a book's
  // name.
  options.OutputDirMayBeLink = book.outputNamed;
  options.OutputLimit = settings.outputLimit;
  options.Pool = pool;
  try {
    // The book is opened inside the try as well, so a failed probe ends up in `book.error` like a
    // failed extraction.
    ExtractBook(OpenBookIndex(book.book), options, outcome);
  } catch (...) {
    book.error = outcome.FailureText();
  }
}

std::vector<BookOutcome> PlanBooks(const std::vector<FoundBook>& books, const std::optional<std::string>& output) {
  std::vector<BookOutcome> plan;
  std::map<std::string, std::string> owners;  // directory key -> the book that has it
  for (const FoundBook& found : books) {
    const std::string& path = found.path;
    // This reference holds only until the next emplace_back, which may move the elements; it is
    // not used past its own turn of the loop.
    BookOutcome& b = plan.emplace_back();
    b.book = path;
    if (!found.error.empty()) {
      b.error = found.error;
      continue;
    }
    std::optional<EQuarvelError> refusal;
    // Only records the refusal; the checks below test it, and the end of the loop turns it into
    // the book's error.
    const auto refuse = [&refusal](std::string detail, ErrorCause cause) {
      refusal.emplace(std::move(detail), cause, ErrorSubject::Output);
    };
    if (!output) {
      b.outputDir = OutputDirectory(path);
      if (b.outputDir.empty())
        refuse("no output directory can be made from this path; give one with -o", ErrorCause::NoOutputName);
    } else if (books.size() == 1) {
      b.outputDir = *output;
      b.outputNamed = true;
    } else {
      // The rule on the file name; inside a directory searched, under the
      // book's own directory there.
      const fs::path relative(found.relative);
      // With -o "out", a book found as "sub/book.rb" has the stem "book" and goes to
      // "out/sub/book", so equal file names in different subdirectories do not collide.
      const std::string stem = OutputDirectory(relative.filename().string());
      if (stem.empty())
        refuse("no output directory can be made from this file name", ErrorCause::NoOutputName);
      else
        b.outputDir = (fs::path(*output) / relative.parent_path() / stem).string();
    }
    if (!refusal) {
      // emplace leaves an existing key alone, so the earlier book keeps the directory and `owner`
      // names it in the message. A book already refused claims no directory.
      const auto [owner, isNew] = owners.emplace(DirectoryKey(b.outputDir), path);
      if (!isNew)
        refuse("its output directory " + Quoted(b.outputDir) + " is already that of " + Quoted(owner->second),
               ErrorCause::OutputTaken);
    }
    if (refusal) {
      // Cleared only now, since the message about a taken directory quotes it.
      b.outputDir.clear();
      b.error = frontend::CommandReason(*refusal);
    }
  }
  return plan;
}

}  // namespace quarvel::cli
