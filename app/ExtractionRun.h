// SPDX-License-Identifier: MIT
#pragma once
// The window's extraction run: the heading and settings block of the log,
// the listing of the table of contents, a line per entry of the work loop,
// and the view's button and progress bars. What is done, and in which order,
// is the library's extraction policy (reader/ExtractBook); this only shows
// it. It drives a view through TRunView and knows nothing of widgets, so
// tests and other front ends can run it directly.

#include <cstdint>
#include <string>

#include "app/LanguageFile.h"
#include "reader/ExtractBook.h"
#include "reader/rbfile.h"

namespace quarvel::app {

struct TRunOptions {
  bool SkipIndexFiles = true;  // entries ending in ".hidx" or ".hkey" are left out of the work loop
  bool ListOnly = false;       // list the entries a second time instead of extracting them
};

// What the run shows while it works. Log text is UTF-8.
class TRunView {
 public:
  virtual ~TRunView() = default;
  virtual void SetRunEnabled(bool enabled) = 0;     // the extract button
  virtual void SetEntryRange(int32_t maximum) = 0;  // the entry progress bar, from 0
  virtual void SetEntryPosition(int32_t position) = 0;
  virtual void ShowProgress(bool visible) = 0;  // both progress bars
  virtual void ReplaceLog(const std::string& text) = 0;
  virtual void AppendLog(const std::string& text) = 0;
};

// Runs the extraction of the book at `path` (file-system bytes) with `reader`,
// which should have MaintainConsistancy set so that writing Filename probes
// the book. `texts` supplies the log texts. The output directory is the
// library's OutputDirectory(path).
//
// Whatever way the run ends, it enables the run again and hides the progress
// bars. Errors of the writing stage and of the image fix (our exception types)
// end the run and propagate to the caller; the log keeps what was written. A
// book refused for what its entries would write (EOutputLimitError) ends the
// run with a log line that says so, and raises nothing.
void RunExtraction(Trbfile& reader, const TUiTextTable& texts, const TRunOptions& options, const std::string& path,
                   TRunView& view);

}  // namespace quarvel::app
