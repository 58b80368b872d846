// SPDX-License-Identifier: MIT
#pragma once
// The one-line progress display of a long run on standard error: the book
// being worked on, books done of all, the rate and the time left, redrawn
// in place at most ten times a second. Drawn only when standard error is a
// terminal and the user did not ask for quiet; otherwise every call does
// nothing. Safe to call from several threads.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace quarvel::cli {

class ProgressLine {
 public:
  // `sizes`: the size in bytes of each book of the run, the measure of the
  // work (0 for one that cannot be read).
  ProgressLine(bool enabled, std::vector<int64_t> sizes);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Book `i` (`path`) has begun.
  void Started(size_t i, const std::string& path);
  // Book `i` is `fraction` (0 .. 1) done.
  void Advanced(size_t i, double fraction);
  // Book `i` is done, well or not.
  void Finished(size_t i);
  // Takes the line off the screen until the next redraw, before something
  // else is written to the terminal.
  void Clear();

 private:
  void DrawLocked(bool force);
  void ClearLocked();

  bool enabled_;
  std::mutex mutex_;
  std::vector<int64_t> sizes_;
  std::vector<double> fractions_;
  int64_t total_ = 0;
  size_t finished_ = 0;
  std::string current_;
  std::chrono::steady_clock::time_point start_, lastDraw_;
  bool shown_ = false;
};

}  // namespace quarvel::cli
