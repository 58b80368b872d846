// SPDX-License-Identifier: MIT
#include "app/ExtractionRun.h"

#include <algorithm>

#include "base/Exceptions.h"
#include "base/Text.h"

namespace quarvel::app {

namespace {

// Runs one extraction and turns its events into log text and progress-bar positions. RunExtraction
// disables the run, then hands ExtractBook a RunLog, which ExtractBook calls back as the observer.
// BookProbed writes the settings and listing; the entry callbacks then add lines and move the bar.
// RunLog holds only references, so the texts, options, path and view must outlive the run.
constexpr char LF = '\n';

std::string Rule(size_t n) { return std::string(n, '='); }

// "name (length 12, type 8)", as the listing shows an entry.
std::string EntryLine(const rb::TocEntry& e) {
  // The name comes from the book, so it passes through EscapeControls before reaching the log; the
  // two numbers need no escaping.
  return EscapeControls(e.name) + " (length " + std::to_string(e.length) + ", type " + std::to_string(e.type) + ")";
}

// The log and the bars of one run.
class RunLog : public ExtractObserver {
 public:
  RunLog(const TUiTextTable& texts, const TRunOptions& options, const std::string& path, TRunView& view)
      : t_(texts), options_(options), path_(path), view_(view) {}

  void BookProbed(const BookIndex* book, const std::string& outDir) override {
    // A null book means the probe did not recognise one: the range becomes 0, and the log ends
    // after the not-a-book line below.
    view_.SetEntryRange(book ? book->EntryCount() : 0);
    view_.ShowProgress(true);

    // Replacing rather than appending drops the previous run's log; everything after this call
    // must append.
    view_.ReplaceLog(Text(langline::kLogHeading) + LF);
    view_.AppendLog(Rule(16) + LF);
    view_.AppendLog(Text(langline::kLogBook) + " " + EscapeControls(path_) + LF);
    view_.AppendLog(Text(options_.SkipIndexFiles ? langline::kLogIndexSkipped : langline::kLogIndexExtracted) + LF);
    view_.AppendLog(Text(options_.ListOnly ? langline::kLogListOnly : langline::kLogExtract) + LF);
    view_.AppendLog(Text(langline::kLogOutputDirectory) + " " + EscapeControls(outDir) + LF);
    view_.AppendLog(Rule(33) + LF);
    view_.AppendLog(Text(langline::kLogReading) + LF);
    view_.AppendLog(Rule(22) + LF);

    if (!book) {
      view_.AppendLog(LF + Text(langline::kLogNotABook));
      return;
    }

    view_.AppendLog(LF + Text(langline::kLogRecognised));
    view_.AppendLog(Rule(33) + LF);
    view_.AppendLog(Text(langline::kLogContents) + LF);
    // From here on a line break leads each line instead of ending it, so the entry callbacks can
    // append without knowing what came before.
    view_.AppendLog(Rule(9));
    view_.AppendLog(LF + Text(langline::kLogEntryColumns));
    view_.AppendLog(LF + Rule(19));
    for (const rb::TocEntry& e : book->Entries()) view_.AppendLog(LF + EntryLine(e));
  }

  void EntryStarted(const BookIndex& book, int32_t i) override {
    const rb::TocEntry& e = book.Entry(i);
    view_.SetEntryPosition(i);
    view_.AppendLog(LF + Text(langline::kLogExtracting) + " " + EscapeControls(e.name) + " (" +
                    Text(langline::kLogLength) + " " + std::to_string(e.length) + ", " + Text(langline::kLogType) +
                    " " + std::to_string(e.type) + ")");
  }

  void EntryWritten(const BookIndex&, int32_t i, int64_t) override { Handled(i); }

  void EntrySkipped(const BookIndex& book, int32_t i, SkipReason why) override {
    // A skipped entry may get no EntryStarted call, so the bar is moved here too.
    view_.SetEntryPosition(i);
    // A skip for any reason other than these two adds no line of its own.
    if (why == SkipReason::ListOnly) view_.AppendLog(LF + EntryLine(book.Entry(i)));
    if (why == SkipReason::UnsafeName)
      view_.AppendLog(LF + EntryLine(book.Entry(i)) + ": its name cannot be a file name; not written");
    Handled(i);
  }

 private:
  std::string Text(int line) const { return EscapeControls(t_[line]); }

  // After the first entry of the work loop, whatever became of it.
  void Handled(int32_t i) {
    // Both written and skipped entries come through here, so the milestone appears even when entry
    // 1 is skipped. Entry 2 and later return at once.
    if (i != 1) return;
    view_.AppendLog(LF + Text(langline::kLogFirstEntryDone));
    view_.AppendLog(LF + Rule(39));
  }

  const TUiTextTable& t_;
  const TRunOptions& options_;
  const std::string& path_;
  TRunView& view_;
};

}  // namespace

void RunExtraction(Trbfile& reader, const TUiTextTable& texts, const TRunOptions& options, const std::string& path,
                   TRunView& view) {
  view.SetRunEnabled(false);
  RunLog log(texts, options, path, view);
  ExtractOptions policy;
  policy.SkipIndexFiles = options.SkipIndexFiles;
  policy.ListOnly = options.ListOnly;
  try {
    ExtractBook(reader, path, policy, log);
  } catch (const EOutputLimitError& e) {
    // A refusal, not a failure: the log says why nothing was written.
    view.AppendLog(LF + std::string("Not extracted: ") + EscapeControls(e.Message()));
  } catch (...) {
    // Restores the view before rethrowing, since the two lines after the try block are not reached
    // on this path. The refusal handled above does reach them.
    view.SetRunEnabled(true);
    view.ShowProgress(false);
    throw;
  }
  view.SetRunEnabled(true);
  view.ShowProgress(false);
}

}  // namespace quarvel::app
