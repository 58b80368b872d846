// SPDX-License-Identifier: MIT
#include "frontend/Messages.h"

#include <new>

#include "base/Text.h"

namespace quarvel::frontend {

std::string Shown(std::string_view bytes) { return EscapeControls(bytes); }

std::string Quoted(std::string_view name) { return "\"" + Shown(name) + "\""; }

std::string EntryLabel(int32_t index, std::string_view name) {
  return "entry " + std::to_string(index) + " " + Quoted(name);
}

std::string ProbeText(const ProbeFailure& failure) {
  const std::string detail = ProbeFailureDetail(failure);
  switch (failure.problem) {
    case ProbeProblem::CannotOpen:
      return "cannot open: " + detail;
    case ProbeProblem::NotABook:
      return "not an RB book: " + detail;
    case ProbeProblem::BadTocOffset:
    case ProbeProblem::BadEntryCount:
      return std::string(kDamaged) + detail;
    case ProbeProblem::None:
      break;
  }
  return detail;
}

std::string ErrorText(const EQuarvelError& error, int32_t entry, std::string_view entryName) {
  const ErrorContext& context = error.Context();
  if (context.entry > 0) {
    entry = context.entry;
    entryName = context.entryName;
  }
  const std::string where = entry > 0 ? EntryLabel(entry, entryName) : std::string();
  const std::string lead = where.empty() ? std::string() : where + ": ";
  const std::string detail = Shown(error.Detail());
  switch (error.Cause()) {
    case ErrorCause::BeyondEnd:
      return std::string(kDamaged) +
             (where.empty() ? "it ends before the data it claims" : where + " lies beyond the end of the file");
    case ErrorCause::CutShort:
    case ErrorCause::BadStructure:
      return std::string(kDamaged) + lead + detail;
    case ErrorCause::BadData:
      return std::string(kDamaged) + lead + "a page does not inflate (" + detail + ")";
    case ErrorCause::NotABook:
      if (const auto* probe = dynamic_cast<const EProbeError*>(&error)) return ProbeText(probe->Failure());
      break;
    default:
      break;
  }
  // Files that cannot be made or written, names that would leave the
  // output directory, a place outside an entry.
  return lead + detail;
}

std::string ProblemText(const BookProblem& problem) {
  const std::string where = problem.entry > 0 ? EntryLabel(problem.entry, problem.name) + ": " : std::string();
  return where + problem.text + (problem.other > 0 ? " " + EntryLabel(problem.other, problem.otherName) : "");
}

std::string ChangedCharactersText(int64_t count, std::string_view codePage) {
  return std::to_string(count) + (count == 1 ? " character is" : " characters are") + " not in " +
         std::string(codePage) + " and written in the nearest Latin form";
}

std::string PageCutText(int64_t limitBytes) {
  return "the page is larger than the " + std::to_string(limitBytes >> 20) +
         " MiB a page may have; only its beginning is shown";
}

std::string EncryptedPageText() { return "this page is encrypted; it cannot be shown"; }

std::string CurrentErrorText(int32_t entry, std::string_view entryName) {
  try {
    throw;
  } catch (const EQuarvelError& e) {
    return ErrorText(e, entry, entryName);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return Shown(e.what());
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace quarvel::frontend
