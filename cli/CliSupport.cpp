#include "cli/CliSupport.h"

#include <unistd.h>

#include <ostream>

#include "app/TextEncoding.h"
#include "base/ByteString.h"
#include "base/Exceptions.h"

namespace quarvel::cli {

namespace {

constexpr std::string_view kDamaged = "the book is damaged: ";

// `message` without the lead the reader puts before an entry's error
// ("Cannot extract entry 1 "x" of "book": "), so that it is not said twice.
std::string WithoutLead(const std::string& message, const std::string& book) {
  const std::string lead = "\" of \"" + book + "\": ";
  const size_t at = message.find(lead);
  return at == std::string::npos ? message : message.substr(at + lead.size());
}

bool BeyondTheEnd(const std::string& detail) {
  return detail == "seek beyond end of file" || detail == "read beyond end of file";
}

}  // namespace

std::string Text(std::string_view bytes) { return app::DisplayText(bytes); }

std::string Shown(std::string_view bytes) { return app::LogText(bytes); }

std::string Quoted(std::string_view name) { return "\"" + Shown(name) + "\""; }

std::string EntryLabel(int32_t index, std::string_view name) {
  return "entry " + std::to_string(index) + " " + Quoted(name);
}

std::string ProbeFailure(const Trbfile& reader) {
  switch (reader.Probe()) {
    case ProbeError::None:
      return "";
    case ProbeError::CannotOpen:
      return "cannot open: " + (reader.ProbeSystemError() != 0 ? SystemErrorText(reader.ProbeSystemError())
                                                               : std::string("the file cannot be read"));
    case ProbeError::BadFormat:
      break;
  }
  if (!reader.RBFormat()) return "not an RB book: the header is not recognised";
  if (reader.TocOffset() <= 0)
    return std::string(kDamaged) + "the table of contents offset " + std::to_string(reader.TocOffset()) +
           " is not a place in the file";
  return std::string(kDamaged) + "the table of contents claims " + std::to_string(reader.Nfiles()) +
         " entries (1 to " + std::to_string(rb::kMaxTocEntries) + " can be read)";
}

std::unique_ptr<Trbfile> OpenBook(const std::string& path) {
  auto reader = std::make_unique<Trbfile>();
  reader->SetMaintainConsistancy(true);
  try {
    reader->SetFilename(path);
  } catch (const EReadError&) {
    // Only the information record is read in a way that raises.
    throw BookError(path, std::string(kDamaged) + "its information record lies beyond the end of the file");
  } catch (const EQuarvelError& e) {
    throw BookError(path, e.Message());
  }
  if (reader->Probe() == ProbeError::None) return reader;
  throw BookError(path, ProbeFailure(*reader));
}

std::string PlainReason(const std::string& book, int32_t entryIndex, const std::string& entryName) {
  const std::string entry = entryIndex > 0 ? EntryLabel(entryIndex, entryName) : std::string("an entry");
  try {
    throw;
  } catch (const EReadError& e) {
    const std::string detail = WithoutLead(e.Message(), book);
    if (BeyondTheEnd(detail)) return std::string(kDamaged) + entry + " lies beyond the end of the file";
    return std::string(kDamaged) + entry + ": " + Shown(detail);
  } catch (const EZlibError& e) {
    return std::string(kDamaged) + entry + ": a page does not inflate (" + Shown(WithoutLead(e.Message(), book)) +
           ")";
  } catch (const EFormatError& e) {
    return std::string(kDamaged) + entry + ": " + Shown(WithoutLead(e.Message(), book));
  } catch (const EQuarvelError& e) {
    // Files that cannot be made or written, names that would leave the
    // output directory: the reader's message names the file.
    return Shown(WithoutLead(e.Message(), book));
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return Shown(e.what());
  }
}

std::string CurrentFailureText() {
  try {
    throw;
  } catch (const BookError& e) {
    return Shown(e.Book()) + ": " + e.what();
  } catch (const EQuarvelError& e) {
    return Shown(e.Message());
  } catch (const std::exception& e) {
    return Shown(e.what());
  } catch (...) {
    return "unknown error";
  }
}

void CheckOutput(std::ostream& out) {
  out.flush();
  if (!out) throw OutputError("cannot write to standard output");
}

bool IsTerminal(int fd) { return isatty(fd) == 1; }

}  // namespace quarvel::cli
