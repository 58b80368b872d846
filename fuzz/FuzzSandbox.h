// SPDX-License-Identifier: MIT
#pragma once
// A directory tree for one fuzz target. Each input gets a fresh, empty work
// directory nested a few levels below a root that also holds guard files;
// after the input, Check() aborts when anything outside the work directory
// was created, changed or removed, when the work directory holds more than
// the target said it may, or when the process's current directory moved.
// A crash report is then what the fuzzer keeps.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quarvel::fuzz {

// `input` cut at each NUL byte: how the targets that build a book take its
// parts (the information record, then pages, ...) from one fuzz input.
// Always at least one part.
std::vector<std::string> SplitAtNul(const std::string& input);

class FuzzSandbox {
 public:
  FuzzSandbox();
  ~FuzzSandbox();

  // The empty work directory for this input (absolute).
  const std::filesystem::path& Work() const { return work_; }
  // Empties the work directory.
  void Reset();
  // Aborts when anything outside Work() differs from the start, when the
  // top level of Work() holds a name not in `allowed`, or when the current
  // directory is not the one the process started in.
  void Check(const std::set<std::string>& allowed) const;

 private:
  using Snapshot = std::map<std::string, std::string>;  // relative path -> "dir" or file bytes
  Snapshot Take() const;

  std::filesystem::path root_, work_, startDir_;
  Snapshot before_;
};

}  // namespace quarvel::fuzz
