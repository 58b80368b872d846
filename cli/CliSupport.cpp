// SPDX-License-Identifier: MIT
#include "cli/CliSupport.h"

#include <unistd.h>

#include <ostream>

namespace quarvel::cli {

BookIndex OpenBookIndex(const std::string& path) {
  return AboutBook(path, [&] {
    ProbeResult probe = ProbeBook(path);
    // This test must come before the book is read below. Both errors are raised inside AboutBook,
    // which adds the book's path to them.
    if (!probe.book) throw EProbeError(path, probe.failure);
    if (probe.book->Info().cutShort) throw EReadError("its information record lies beyond the end of the file");
    return std::move(*probe.book);
  });
}

EQuarvelError StandardOutputError() {
  return EQuarvelError("cannot write to standard output", ErrorCause::CannotWrite, ErrorSubject::Output);
}

void CheckOutput(std::ostream& out) {
  // Buffered output may fail only when flushed, so the stream's state is tested afterwards.
  out.flush();
  if (!out) throw StandardOutputError();
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

}  // namespace quarvel::cli
