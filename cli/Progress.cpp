// SPDX-License-Identifier: MIT
#include "cli/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/CliSupport.h"

namespace quarvel::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);  // ten times a second at most
// The rate and the time left wait until the run has gone on this long:
// earlier figures jump about.
constexpr auto kSettle = std::chrono::milliseconds(500);

// write() may take only part of the text, so the loop goes on from the bytes already written. On
// an error the rest is dropped and the caller is not told.
void WriteAll(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Asked anew for each redraw, so a resized window is followed. The result is at least 1, which
// lets DrawLocked subtract 1 without wrapping round.
size_t TerminalWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string Rate(double bytesPerSecond) {
  char text[32];
  if (bytesPerSecond >= 1024.0 * 1024.0)
    std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024.0 * 1024.0));
  else
    std::snprintf(text, sizeof text, "%.0f KiB/s", bytesPerSecond / 1024.0);
  return text;
}

// Rounds to the nearest second before splitting, so 59.6 gives 1:00 and 3725.4 gives 1:02:05.
std::string Duration(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

// The last `width` columns of `text` (characters, where it is UTF-8), led by
// "..." when cut.
std::string LastColumns(const std::string& text, size_t width) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character; noting only the other positions keeps
  // the cut from splitting one.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.size() <= width) return text;
  if (width <= 3) return "";
  // With 10 characters and a width of 8, the text from starts[5] on is kept: five characters after
  // the three dots.
  return "..." + text.substr(starts[starts.size() - (width - 3)]);
}

}  // namespace

// fractions_ takes its length from the member sizes_, as the parameter has been moved from by
// then. This needs sizes_ declared before fractions_ in the class.
ProgressLine::ProgressLine(bool enabled, std::vector<int64_t> sizes)
    : enabled_(enabled), sizes_(std::move(sizes)), fractions_(sizes_.size(), 0.0) {
  for (int64_t s : sizes_) total_ += std::max<int64_t>(s, 0);
  start_ = Clock::now();
}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Started(size_t i, const std::string& path) {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  current_ = Text(std::filesystem::path(path).filename().string());
  (void)i;
  DrawLocked(false);
}

void ProgressLine::Advanced(size_t i, double fraction) {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  fractions_[i] = std::clamp(fraction, 0.0, 1.0);
  DrawLocked(false);
}

void ProgressLine::Finished(size_t i) {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  fractions_[i] = 1.0;
  ++finished_;
  DrawLocked(false);
}

void ProgressLine::Clear() {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  ClearLocked();
}

void ProgressLine::ClearLocked() {
  if (!shown_) return;
  WriteAll("\r\x1b[K");
  shown_ = false;
}

// The caller holds mutex_. An update that comes too early is not drawn, but its state is kept and
// shows in the next redraw.
void ProgressLine::DrawLocked(bool force) {
  const Clock::time_point now = Clock::now();
  if (!force && shown_ && now - lastDraw_ < kRedrawEvery) return;
  if (!force && !shown_ && now - start_ < kRedrawEvery) return;  // a short run shows nothing
  lastDraw_ = now;

  double done = 0;
  for (size_t i = 0; i < sizes_.size(); ++i)
    done += fractions_[i] * static_cast<double>(std::max<int64_t>(sizes_[i], 0));
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::string tail = "  " + std::to_string(finished_) + "/" + std::to_string(sizes_.size()) + " books";
  // With 400 bytes in all and 100 done after 2 s, the rate is 50 bytes/s and 6 s are left. Without
  // done > 0 the rate could be a zero divisor.
  if (now - start_ >= kSettle && done > 0) {
    const double rate = done / seconds;
    tail += "  " + Rate(rate) + "  " + Duration((static_cast<double>(total_) - done) / rate) + " left";
  }
  const size_t width = TerminalWidth() - 1;  // the last column would wrap on some terminals
  const size_t room = width > tail.size() ? width - tail.size() : 0;
  // The carriage return writes over the old line; the erase sequence at the end removes what a
  // longer old line leaves on the right.
  WriteAll("\r" + LastColumns(current_, room) + tail + "\x1b[K");
  shown_ = true;
}

}  // namespace quarvel::cli
