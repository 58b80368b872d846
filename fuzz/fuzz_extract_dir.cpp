// SPDX-License-Identifier: MIT
// A whole extraction into a directory someone prepared: links to files and
// directories outside, dangling links, pipes, directories and old files
// stand at the names the book's entries and its image fix will use. The run
// must end with a result or one of our errors, and must change nothing
// outside its output directory, follow no link there, and leave no
// temporary file behind.
//
// Input: one flag byte (bit 0: made by RocketPublisher; bit 1: the output
// directory is given, bit 2: and it is a link to another), then the first
// page's markup and entry names between zero bytes.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/AtomicFile.h"
#include "base/Exceptions.h"
#include "fuzz/FuzzSandbox.h"
#include "reader/ExtractBook.h"
#include "reader/rbfile.h"
#include "testing/RbWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxNames = 12;
constexpr size_t kStoredNameBytes = 32;

// What is planted at a name in the output directory before the run.
void Plant(const fs::path& at, size_t kind) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(at, ec))) return;  // a name given twice: planting must not follow it either
  switch (kind % 6) {
    case 0:  // a guard file of the sandbox, outside the work directory
      fs::create_symlink("../../guard-b", at, ec);
      break;
    case 1:  // would create a file outside when followed
      fs::create_symlink("../../planted", at, ec);
      break;
    case 2:
      ::mkfifo(at.c_str(), 0600);
      break;
    case 3:
      std::ofstream(at, std::ios::binary) << "old";
      break;
    case 4:
      fs::create_directory_symlink("../..", at, ec);
      break;
    default:
      break;  // nothing
  }
}

// Aborts when a temporary file of this process is left in `dir` (one of
// another's may have been planted there).
void CheckNoTemporaries(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (int pid = 0; quarvel::IsTemporaryName(e.path().filename().string(), &pid) && pid == ::getpid()) {
      std::fprintf(stderr, "==quarvel-fuzz== temporary file left: %s\n", e.path().c_str());
      std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quarvel::fuzz::FuzzSandbox sandbox;
  sandbox.Reset();
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::vector<std::string> parts =
      quarvel::fuzz::SplitAtNul(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));

  quarvel::testsupport::RbWriter w;
  w.Compressed("page.html", parts[0]);
  std::vector<std::string> names;
  for (size_t i = 1; i < parts.size() && names.size() < kMaxNames; ++i) {
    std::string name = parts[i].substr(0, kStoredNameBytes);
    if (i % 2 == 0)
      w.Compressed(name, "<P>" + name + "</P>");
    else
      w.Stored(name, name);
    names.push_back(std::move(name));
  }
  if (flags & 1) w.Info("GENERATOR=RocketPublisher\n");
  const fs::path book = sandbox.Work() / "book.rb";
  w.Save(book);

  // The directory the files go to, and what stands in it.
  fs::path out = sandbox.Work() / "book";
  quarvel::ExtractOptions options;
  if (flags & 2) {
    out = sandbox.Work() / "real";
    options.OutputDir = (sandbox.Work() / ((flags & 4) ? "out" : "real")).string();
    if (flags & 4) fs::create_directory_symlink("real", sandbox.Work() / "out");
  }
  fs::create_directories(out);
  size_t kind = flags >> 3;
  for (const std::string& name : names) {
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") continue;
    Plant(out / name, kind++);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) Plant(out / (name.substr(0, dot) + ".png"), kind++);
  }
  Plant(out / "link", 4);

  quarvel::Trbfile reader;
  reader.SetMaintainConsistancy(true);
  quarvel::ExtractObserver quiet;
  try {
    quarvel::ExtractBook(reader, book.string(), options, quiet);
  } catch (const quarvel::EQuarvelError&) {
  }
  CheckNoTemporaries(out);
  sandbox.Check({"book.rb", "book", "real", "out"});
  return 0;
}
