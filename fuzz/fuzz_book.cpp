// Any byte string taken as a book: probe it, then extract every entry into
// a fresh directory. Whatever the bytes, the reader ends with a result or one
// of our errors, and writes nothing outside the output directory. Each entry
// is extracted twice, page by page through the zlib stream and with pages
// decoded ahead on worker threads: the files, the events and the errors must
// be the same. The second run has a handler or none, as a bit of the last
// byte says: without one, pages go out in blocks.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <typeinfo>

#include "base/Exceptions.h"
#include "base/WorkerPool.h"
#include "fuzz/FuzzSandbox.h"
#include "reader/rbfile.h"

namespace {

struct Run {
  std::string events, errors;
};

// What extracting every entry did: the events (with `watch`) and per entry
// the error, in order; the files are compared on disk.
Run ExtractAll(const std::string& book, const std::string& out, bool fast, bool ebf, bool watch) {
  quarvel::Trbfile reader;
  reader.SetMaintainConsistancy(true);
  reader.SetEbf(ebf);
  reader.SetFastInflate(fast);
  if (fast) {
    static const auto pool = std::make_shared<quarvel::TWorkerPool>(2);
    reader.SetWorkerPool(pool);
  }
  Run run;
  if (watch) reader.OnProgress = [&](quarvel::TObject*) { run.events += std::to_string(reader.ProgressPos()) + ' '; };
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quarvel::fuzz::FuzzSandbox sandbox;
  sandbox.Reset();
  const auto book = sandbox.Work() / "book.rb";
  std::ofstream(book, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const bool ebf = size > 0 && (data[size - 1] & 1);
  // The same name, so that errors naming the output file read the same.
  const auto out = sandbox.Work() / "out";
  const bool watch = size == 0 || (data[size - 1] & 2) == 0;
  const Run reference = ExtractAll(book.string(), out.string(), false, ebf, true);
  const std::string referenceFiles = Contents(out);
  std::filesystem::rename(out, sandbox.Work() / "reference");
  const Run ahead = ExtractAll(book.string(), out.string(), true, ebf, watch);
  if (ahead.errors != reference.errors || (watch && ahead.events != reference.events) ||
      Contents(out) != referenceFiles)
    std::abort();
  sandbox.Check({"book.rb", "out", "reference"});
  return 0;
}
