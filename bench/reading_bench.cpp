// SPDX-License-Identifier: MIT
// The reading window on one book, as a reader meets it (offscreen or on a
// display): the time from the program's start to the first page painted,
// the time of page turns to pages of the reading order in a shuffled order
// (the page read, rendered and painted), and the process's peak memory.
// bench/reading-speed runs it on the large reference book and on a small
// one and prints the figures side by side.
//
// Measured on the shared 2-core machine (load average about 8, offscreen),
// the 71 MiB reference book against a 13 KiB one: first page 289 ms against
// 266 ms after start (1.09 times); random page turns median 26 ms, 90th
// percentile 56 ms, slowest 64 ms while the contents and the identifier are
// made in the background, median 24 ms and slowest 45 ms after; peak memory
// 51 MiB against 39 MiB. Under heavier load (average 15 to 19) the same runs
// gave turns of median 50 to 60 ms.
//
// Usage: quarvel_reading_bench BOOK [TURNS]

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "app/Application.h"
#include "app/reading/ReadingWindow.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Notes when the page view has painted.
class PaintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const Clock::time_point start = Clock::now();
  if (argc < 2) {
    std::fprintf(stderr, "usage: quarvel_reading_bench BOOK [TURNS]\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  quarvel::app::TApplication app(argc, argv);
  // A memory of its own: nothing remembered from earlier runs, nothing left
  // in the user's.
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  const int turns = argc > 2 ? std::atoi(argv[2]) : 50;

  PaintWatch watch;
  quarvel::app::ReadingWindow window;
  window.PageView()->viewport()->installEventFilter(&watch);
  if (!window.OpenBook(QString::fromLocal8Bit(argv[1]))) return 1;
  window.show();
  while (!watch.painted) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const Clock::time_point firstPaint = Clock::now();
  std::printf("first page painted: %.1f ms after start\n", Ms(firstPaint - start));

  // Page turns while the contents and the identifier are made in the
  // background, then after.
  const auto turnsNow = [&](const char* when) {
    const std::vector<int32_t> order = window.Book()->ReadingOrder();
    std::vector<int32_t> targets;
    std::mt19937 rng(1);
    std::uniform_int_distribution<size_t> pick(0, order.size() - 1);
    for (int i = 0; i < turns; ++i) targets.push_back(order[pick(rng)]);
    std::vector<double> times, model, render;
    for (int32_t entry : targets) {
      const Clock::time_point t0 = Clock::now();
      // The page read and made by the model, then shown and painted.
      window.Book()->Page(entry);
      const Clock::time_point t1 = Clock::now();
      window.GoTo(entry, {}, false);
      window.PageView()->viewport()->repaint();
      const Clock::time_point t2 = Clock::now();
      times.push_back(Ms(t2 - t0));
      model.push_back(Ms(t1 - t0));
      render.push_back(Ms(t2 - t1));
    }
    std::sort(model.begin(), model.end());
    std::sort(render.begin(), render.end());
    if (!model.empty())
      std::printf(
          "  of which the model (read, decode, XHTML): median %.1f ms; Qt (rich text, layout, paint): "
          "median %.1f ms\n",
          model[model.size() / 2], render[render.size() / 2]);
    std::sort(times.begin(), times.end());
    if (!times.empty())
      std::printf(
          "page turns %s: %zu to random pages of %zu, median %.1f ms, 90th percentile %.1f ms, slowest %.1f "
          "ms\n",
          when, times.size(), order.size(), times[times.size() / 2], times[times.size() * 9 / 10], times.back());
    // Next-page turns, as a reader reads on.
    times.clear();
    window.GoTo(order.front(), {}, false);
    for (size_t i = 1; i < std::min<size_t>(order.size(), 30); ++i) {
      const Clock::time_point t0 = Clock::now();
      window.NextPage();
      window.PageView()->viewport()->repaint();
      times.push_back(Ms(Clock::now() - t0));
    }
    std::sort(times.begin(), times.end());
    if (!times.empty())
      std::printf("next page %s: %zu turns, median %.1f ms, slowest %.1f ms\n", when, times.size(),
                  times[times.size() / 2], times.back());
  };
  turnsNow("at once");
  const Clock::time_point waitFrom = Clock::now();
  while (!(window.ContentsReady() && !window.Identifier().empty()) && Clock::now() - waitFrom < std::chrono::minutes(2))
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  std::printf("contents and identifier ready %.0f ms after the first page\n", Ms(Clock::now() - firstPaint));
  turnsNow("after that");

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory: %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  window.close();
  return 0;
}
