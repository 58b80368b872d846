// SPDX-License-Identifier: MIT
// Any byte string taken as a book: probe it and extract it. Whatever the
// bytes, the reader ends with a result or one of our errors, and writes
// nothing outside the output directory. Sequential runs, page by page
// through the zlib stream, are the reference for the runs that decode pages
// ahead on worker threads; the files, the events and the errors must be the
// same:
//  - the whole book at once, through the extraction policy, with the pages
//    decoded ahead across entries; it ends at the first error;
//  - when an entry failed, every entry on its own, so that the entries after
//    a failing one are extracted too.
// The threaded runs have a handler or none, as a bit of the last byte says:
// without one, pages go out in blocks. The entries one by one are left out
// for a book the policy refuses for what it would write (entries sharing
// their data): entry by entry nothing would stop it.
//
// The book is also checked (quarvel-cli verify), on the calling thread alone
// and with workers: the verdicts must be the same. A small book must stay
// cheap to check and to extract, whatever its entries claim: fuzz/run gives
// this target inputs of a few hundred KB and tight time and memory limits.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <typeinfo>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/WorkerPool.h"
#include "fuzz/FuzzSandbox.h"
#include "reader/BookIndex.h"
#include "reader/CheckBook.h"
#include "reader/ExtractBook.h"
#include "reader/rbfile.h"

namespace {

struct Run {
  std::string events, errors;
};

// The entries the policy writes, as they come.
struct Entries : quarvel::ExtractObserver {
  std::string* log;
  void EntryStarted(const quarvel::BookIndex&, int32_t i) override { *log += "<" + std::to_string(i) + " "; }
  void EntryWritten(const quarvel::BookIndex&, int32_t i, int64_t bytes) override {
    *log += std::to_string(i) + ":" + std::to_string(bytes) + "> ";
  }
};

void Configure(quarvel::Trbfile& reader, Run& run, bool fast, bool ebf, bool watch) {
  reader.SetMaintainConsistancy(true);
  reader.SetEbf(ebf);
  reader.SetFastInflate(fast);
  if (fast) {
    static const auto pool = std::make_shared<quarvel::WorkerPool>(2);
    reader.SetWorkerPool(pool);
  }
  if (watch)
    reader.OnProgress = [&run, &reader](quarvel::TObject*) {
      run.events += std::to_string(reader.ProgressPos()) + ' ';
    };
}

// The whole book through the extraction policy: every entry, no image fix.
Run ExtractWhole(const std::string& book, const std::string& out, bool fast, bool ebf, bool watch) {
  quarvel::Trbfile reader;
  Run run;
  Configure(reader, run, fast, ebf, watch);
  Entries entries;
  entries.log = &run.events;
  quarvel::ExtractOptions options;
  options.SkipIndexFiles = false;
  options.ImageFix = false;
  options.OutputDir = out;
  try {
    quarvel::ExtractBook(reader, book, options, entries);
  } catch (const quarvel::EQuarvelError& e) {
    run.errors = std::string(typeid(e).name()) + " " + e.what();
  }
  return run;
}

// Every entry on its own, going on after one that fails.
Run ExtractEach(const std::string& book, const std::string& out, bool fast, bool ebf, bool watch) {
  quarvel::Trbfile reader;
  Run run;
  Configure(reader, run, fast, ebf, watch);
  try {
    reader.SetFilename(book);
  } catch (const quarvel::EQuarvelError& e) {
    run.errors += std::string("\nprobe: ") + e.what();
  }
  std::filesystem::create_directory(out);
  for (int32_t i = 1; i <= reader.Nfiles(); ++i) {
    run.errors += "\nentry " + std::to_string(i) + ": ";
    try {
      reader.ExtractFileTo(i, out);
    } catch (const quarvel::EQuarvelError& e) {
      run.errors += std::string(typeid(e).name()) + " " + e.what();
    }
  }
  return run;
}

std::string Contents(const std::filesystem::path& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::ifstream in(e.path(), std::ios::binary);
    all += e.path().filename().string() + "=" + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
  }
  return all;
}

using Extraction = Run (*)(const std::string&, const std::string&, bool, bool, bool);

// Runs `extract` page by page and then threaded into the same directory
// name, so that errors naming the output file read the same, and compares.
// Returns the reference run.
Run Compare(quarvel::fuzz::FuzzSandbox& sandbox, Extraction extract, const std::string& book, bool ebf, bool watch) {
  const auto out = sandbox.Work() / "out";
  const Run reference = extract(book, out.string(), false, ebf, true);
  const std::string referenceFiles = Contents(out);
  std::filesystem::remove_all(sandbox.Work() / "reference");
  std::filesystem::create_directories(out);  // a run that never got to make it
  std::filesystem::rename(out, sandbox.Work() / "reference");
  const Run ahead = extract(book, out.string(), true, ebf, watch);
  if (ahead.errors != reference.errors || (watch && ahead.events != reference.events) ||
      Contents(out) != referenceFiles)
    std::abort();
  std::filesystem::remove_all(out);
  return reference;
}

// Whether the policy would refuse the book for what it would write.
bool OverTheLimit(const std::string& book) {
  const quarvel::ProbeResult probe = quarvel::ProbeBook(book);
  if (!probe.book) return false;
  quarvel::ExtractOptions options;
  options.SkipIndexFiles = false;
  try {
    return quarvel::DeclaredOutput(*probe.book, options) > quarvel::OutputLimit(probe.book->FileSize());
  } catch (const quarvel::EQuarvelError&) {
    return false;
  }
}

std::string Verdict(const quarvel::BookCheck& check) {
  std::string all = (check.failure ? quarvel::ProbeFailureDetail(*check.failure) : std::string()) + "\n" +
                    std::to_string(check.entries) + " " + std::to_string(check.pagesJudged);
  for (const quarvel::BookProblem& p : check.problems)
    all += "\n" + std::to_string(p.entry) + " " + p.name + ": " + p.text + " " + std::to_string(p.other);
  for (const quarvel::BookProblem& p : check.encrypted) all += "\n" + std::to_string(p.entry) + " encrypted";
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quarvel::fuzz::FuzzSandbox sandbox;
  sandbox.Reset();
  const auto book = sandbox.Work() / "book.rb";
  std::ofstream(book, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const bool ebf = size > 0 && (data[size - 1] & 1);
  const bool watch = size == 0 || (data[size - 1] & 2) == 0;
  const Run whole = Compare(sandbox, ExtractWhole, book.string(), ebf, watch);
  if (!whole.errors.empty() && !OverTheLimit(book.string())) Compare(sandbox, ExtractEach, book.string(), ebf, watch);
  static const auto pool = std::make_shared<quarvel::WorkerPool>(2);
  if (Verdict(quarvel::CheckBook(book.string(), nullptr, nullptr)) !=
      Verdict(quarvel::CheckBook(book.string(), pool, nullptr)))
    std::abort();
  sandbox.Check({"book.rb", "reference"});
  return 0;
}
