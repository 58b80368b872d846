// SPDX-License-Identifier: MIT
#include "fuzz/FuzzSandbox.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quarvel::fuzz {

namespace fs = std::filesystem;

namespace {

// Detects file system changes by comparing snapshots. The constructor builds a temporary tree with
// guard files and records it once in before_; then, for each input, a target calls Reset, does its
// work under Work() and calls Check, which takes a new snapshot and aborts at the first
// difference. The baseline is never renewed, so it serves every input in the process.
void WriteGuard(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

[[noreturn]] void Escape(const std::string& what) {
  std::fprintf(stderr, "==quarvel-fuzz== file system changed outside the work directory: %s\n", what.c_str());
  std::abort();
}

}  // namespace

FuzzSandbox::FuzzSandbox() {
  startDir_ = fs::current_path();
  // Memory-backed when the system has it: the targets write files per input.
  std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm/quarvel-fuzz-XXXXXX" : "/tmp/quarvel-fuzz-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  root_ = tmpl.c_str();
  // Guards at every level an escaping name could reach with a few "..".
  WriteGuard(root_ / "guard-root", "root");
  fs::create_directories(root_ / "a/b");
  WriteGuard(root_ / "a/guard-a", "a");
  WriteGuard(root_ / "a/b/guard-b", "b");
  work_ = root_ / "a/b/work";
  fs::create_directory(work_);
  // Taken last, so that the guards and directories above are part of the baseline, and after work_
  // is set, because Take leaves that path out.
  before_ = Take();
}

FuzzSandbox::~FuzzSandbox() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

FuzzSandbox::Snapshot FuzzSandbox::Take() const {
  Snapshot s;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p == work_) {
      // Stops the walk from entering the work directory, whose contents may change freely here;
      // Check judges its top level by name instead.
      it.disable_recursion_pending();
      continue;
    }
    const std::string rel = fs::relative(p, root_).string();
    // is_directory follows symbolic links, so the second test keeps a directory swapped for a link
    // to one from still being recorded as "dir".
    if (it->is_directory() && !it->is_symlink()) {
      s[rel] = "dir";
    } else {
      std::ifstream in(p, std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      s[rel] = bytes.str();
    }
  }
  return s;
}

void FuzzSandbox::Reset() {
  std::error_code ec;
  for (auto& e : fs::directory_iterator(work_, ec)) {
    // A directory without write and search permission for its owner could not be emptied, so these
    // are added before removing it.
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(e.path(), ec);
  }
}

void FuzzSandbox::Check(const std::set<std::string>& allowed) const {
  const Snapshot now = Take();
  if (now != before_) {
    for (const auto& [path, bytes] : now)
      if (!before_.count(path) || before_.at(path) != bytes) Escape(path);
    for (const auto& [path, bytes] : before_)
      if (!now.count(path)) Escape(path + " (removed)");
  }
  std::error_code ec;
  // Names in allowed may be present but need not be: a missing one is no error.
  for (auto& e : fs::directory_iterator(work_, ec))
    if (!allowed.count(e.path().filename().string())) Escape("work/" + e.path().filename().string());
  // Nothing may change the process's current directory.
  const fs::path cwd = fs::current_path();
  if (cwd != startDir_) Escape("current directory " + cwd.string());
}

std::vector<std::string> SplitAtNul(const std::string& input) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Neighbouring zeros give empty parts: ab, NUL, NUL, c is cut into "ab", "" and "c".
  for (size_t zero; (zero = input.find('\0', start)) != std::string::npos; start = zero + 1)
    parts.push_back(input.substr(start, zero - start));
  parts.push_back(input.substr(start));
  return parts;
}

}  // namespace quarvel::fuzz
