// SPDX-License-Identifier: MIT
// Window benchmarks (offscreen).
//
// The log: appending a line costs about the same however long the log
// already is, so a run's log costs time linear in its length (setting the
// whole text again per line would make it quadratic). BM_LogAppend appends N
// lines to an empty log: the time per line (items per second) stays nearly
// flat from 256 to 16384 lines (measured: 31k/s to 26k/s, the slight drift
// coming from the text document's own bookkeeping).
//
// The progress bar: a stored entry fires OnProgress once per byte, and the
// window's handler steps its progress bar each time. BM_ExtractWithWindow
// extracts a 16 MiB stored entry through the window's handler; compare its
// bytes per second with quarvel_bench's extraction with a bare handler.
//
// The library window: BM_LibraryScroll scrolls the grid of covers (0) or the
// list (1) of a library of N books by a page and paints it; the time per page
// must stay the same from 1,000 to 10,000 books (and well below a frame).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>
#include <filesystem>
#include <string>

#include "app/Application.h"
#include "app/ExtractWindow.h"
#include "app/LogBox.h"
#include "app/library/LibraryModel.h"
#include "app/library/LibraryWindow.h"
#include "testing/RbWriter.h"
#include "testing/TempDir.h"

namespace {

using quarvel::testsupport::RbWriter;
using quarvel::testsupport::TempDir;

void BM_LogAppend(benchmark::State& state) {
  const std::string line = "\nL28 chapter-0042.html (L29 123456, L30 8)";
  for (auto _ : state) {
    quarvel::app::TLogBox log;
    log.Replace("L14\n");
    for (int64_t i = 0; i < state.range(0); ++i) log.Append(line);
    benchmark::DoNotOptimize(log.document()->characterCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LogAppend)->RangeMultiplier(4)->Range(1 << 8, 1 << 14)->Unit(benchmark::kMillisecond)->Complexity();

void BM_ExtractWithWindow(benchmark::State& state) {
  constexpr int32_t kSize = 16 << 20;
  TempDir dir;
  const std::string path = dir / "big.rb";
  RbWriter().Stored("big.bin", std::string(kSize, 'x')).Save(path);
  std::filesystem::create_directory(dir / "out");
  quarvel::app::TForm1 form;
  form.rbfile1.SetFilename(path);
  for (auto _ : state) form.rbfile1.ExtractFileTo(1, dir / "out");
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_ExtractWithWindow)->Unit(benchmark::kMillisecond);

void BM_LibraryScroll(benchmark::State& state) {
  TempDir dir;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir / "settings"));
  quarvel::app::LibraryWindow window;
  window.resize(1000, 700);
  if (state.range(1) == 0)
    window.ShowGrid();
  else
    window.ShowList();
  std::vector<std::pair<QString, qint64>> books;
  for (int64_t i = 0; i < state.range(0); ++i)
    books.emplace_back(QString::fromStdString(dir / ("shelf/book-" + std::to_string(i) + ".rb")), 1000 + i);
  window.Model()->SetBooks(books);
  window.show();
  QApplication::processEvents();
  QAbstractItemView* view = state.range(1) == 0 ? static_cast<QAbstractItemView*>(window.Grid()) : window.List();
  QScrollBar* bar = view->verticalScrollBar();
  for (auto _ : state) {
    bar->setValue(bar->value() + bar->pageStep() > bar->maximum() ? 0 : bar->value() + bar->pageStep());
    view->viewport()->repaint();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibraryScroll)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->ArgNames({"books", "list"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  quarvel::app::TApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
