// SPDX-License-Identifier: MIT
#include "cli/CliSupport.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <ostream>

#include "base/Exceptions.h"

namespace quarvel::cli {

BookIndex OpenBookIndex(const std::string& path) {
  ProbeResult probe = ProbeBook(path);
  if (!probe.book) throw BookError(path, frontend::ProbeText(probe.failure));
  // A probe can succeed on a file that is cut short, so this is tested apart from a missing book.
  if (probe.book->Info().cutShort)
    throw BookError(path, std::string(frontend::kDamaged) + "its information record lies beyond the end of the file");
  return std::move(*probe.book);
}

std::string CurrentFailureText() {
  try {
    // Rethrows the error being handled to sort it by type; outside a catch block this `throw` ends
    // the program.
    throw;
  } catch (const BookError& e) {
    return Shown(e.Book()) + ": " + e.what();
  } catch (const EQuarvelError& e) {
    return Shown(e.Message());
  } catch (...) {
    return frontend::CurrentErrorText();
  }
}

void CheckOutput(std::ostream& out) {
  // The flush comes first because buffered bytes may meet a full disk only now; the state tested
  // next also keeps earlier failures.
  out.flush();
  if (!out) throw OutputError("cannot write to standard output");
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

}  // namespace quarvel::cli
