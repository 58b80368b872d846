// SPDX-License-Identifier: MIT
#include "cli/CliSupport.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <ostream>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"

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

// "the book is damaged: " and what is wrong; `where` names the entry when
// the caller knows it, else the reader's detail may lead with it.
std::string Damage(const std::string& where, const std::string& detail) {
  const std::string lead = std::string(kDamaged) + (where.empty() ? "" : where + ": ");
  for (const std::string_view end : {"read beyond end of file", "seek beyond end of file"}) {
    if (detail == end)
      return std::string(kDamaged) + (where.empty() ? "it ends before the data it claims" : where) +
             (where.empty() ? "" : " lies beyond the end of the file");
    const std::string tail = ": " + std::string(end);
    if (EndsWith(detail, tail))
      return lead + Shown(detail.substr(0, detail.size() - tail.size())) + " lies beyond the end of the file";
  }
  return lead + Shown(detail);
}

}  // namespace

std::string Text(std::string_view bytes) { return DisplayText(bytes); }

std::string Shown(std::string_view bytes) { return EscapeControls(bytes); }

std::string Quoted(std::string_view name) { return "\"" + Shown(name) + "\""; }

std::string EntryLabel(int32_t index, std::string_view name) {
  return "entry " + std::to_string(index) + " " + Quoted(name);
}

std::shared_ptr<const TFileStream> OpenBookFile(const std::string& path) {
  try {
    return std::make_shared<const TFileStream>(path, TFileStream::Mode::OpenRead);
  } catch (const EFOpenError& e) {
    throw BookError(path, "cannot open: " + SystemErrorText(e.ErrorCode()));
  }
}

std::unique_ptr<Trbfile> OpenBook(const std::shared_ptr<const TFileStream>& book) {
  const std::string& path = book->Path();
  auto reader = std::make_unique<Trbfile>();
  reader->SetMaintainConsistancy(true);
  try {
    reader->SetFilename(path, book);
  } catch (const EReadError&) {
    // Only the information record is read in a way that raises.
    throw BookError(path, std::string(kDamaged) + "its information record lies beyond the end of the file");
  } catch (const EQuarvelError& e) {
    throw BookError(path, e.Message());
  }
  if (reader->Probe() == ProbeError::None) return reader;
  throw BookError(path, ProbeFailure(*reader, *book));
}

std::string PlainReason(const std::string& book, int32_t entryIndex, const std::string& entryName) {
  const std::string where = entryIndex > 0 ? EntryLabel(entryIndex, entryName) : std::string();
  try {
    throw;
  } catch (const EReadError& e) {
    return Damage(where, WithoutLead(e.Message(), book));
  } catch (const EZlibError& e) {
    return Damage(where, "a page does not inflate (" + WithoutLead(e.Message(), book) + ")");
  } catch (const EFormatError& e) {
    return Damage(where, WithoutLead(e.Message(), book));
  } catch (const EQuarvelError& e) {
    // Files that cannot be made or written, names that would leave the
    // output directory, a place outside an entry.
    return (where.empty() ? "" : where + ": ") + Shown(WithoutLead(e.Message(), book));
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
