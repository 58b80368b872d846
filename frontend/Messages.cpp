// SPDX-License-Identifier: MIT
#include "frontend/Messages.h"

#include <new>

#include "base/Text.h"

namespace quarvel::frontend {

// Builds the sentences shown to a person from errors, probe failures and check results. Names and
// error details pass through Shown, so control characters in them cannot break the line. ErrorText
// does the central work: the command and conversion functions call it and append what the user can
// do or what happens next. The functions named Current rethrow the exception being handled to
// learn its type, so calling one outside a catch block ends the program.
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
  // The error's own context wins over the caller's arguments. Number and name are replaced
  // together, so a label never pairs one entry's number with another's name.
  if (context.entry > 0) {
    entry = context.entry;
    entryName = context.entryName;
  }
  // Entry 0 gives an empty label, and then `lead` is empty too, so no stray colon appears.
  const std::string where = entry > 0 ? EntryLabel(entry, entryName) : std::string();
  const std::string lead = where.empty() ? std::string() : where + ": ";
  const std::string detail = Shown(error.Detail());
  switch (error.Cause()) {
    case ErrorCause::BeyondEnd:
      return std::string(kDamaged) +
             (where.empty() ? "it ends before the data it claims" : where + " lies beyond the end of the file");
    case ErrorCause::BadStructure:
      // `lead` is left out here because ProblemText labels the entry itself. The error must carry
      // at least one problem, as the first is taken without a check.
      if (const auto* damaged = dynamic_cast<const EDamagedBookError*>(&error)) {
        const std::vector<BookProblem>& problems = damaged->Problems();
        std::string text = std::string(kDamaged) + ProblemText(problems.front());
        // The first problem is already in the text, so the count is one less: 2 problems give "1
        // more problem", 4 give "3 more problems".
        if (problems.size() > 1)
          text += " (and " + std::to_string(problems.size() - 1) +
                  (problems.size() == 2 ? " more problem" : " more problems") + ", which verify lists)";
        return text;
      }
      return std::string(kDamaged) + lead + detail;
    case ErrorCause::CutShort:
      return std::string(kDamaged) + lead + detail;
    case ErrorCause::BadData:
      return std::string(kDamaged) + lead + "a page does not inflate (" + detail + ")";
    case ErrorCause::NotABook:
      // An error with this cause but another type falls through to the plain detail at the end.
      if (const auto* probe = dynamic_cast<const EProbeError*>(&error)) return ProbeText(probe->Failure());
      break;
    case ErrorCause::Exists:
      if (const auto* exists = dynamic_cast<const EFileExistsError*>(&error))
        return Quoted(exists->Path()) + " already exists";
      break;
    default:
      break;
  }
  // Files that cannot be made or written, names that would leave the
  // output directory, a place outside an entry, sources and options that
  // cannot be used: the detail says it.
  return lead + detail;
}

std::string DamageText(const BookCheck& check) {
  // A failed probe is reported ahead of any problems in the list.
  if (check.failure) return ProbeText(*check.failure);
  if (check.problems.empty()) return {};
  return std::string(kDamaged) + ProblemText(check.problems.front());
}

std::string ProblemText(const BookProblem& problem) {
  const std::string where = problem.entry > 0 ? EntryLabel(problem.entry, problem.name) + ": " : std::string();
  return where + Shown(problem.text) + (problem.other > 0 ? " " + EntryLabel(problem.other, problem.otherName) : "");
}

std::string ChangedCharactersText(int64_t count, std::string_view codePage) {
  return std::to_string(count) + (count == 1 ? " character is" : " characters are") + " not in " +
         std::string(codePage) + " and written in the nearest Latin form";
}

std::string PageCutText(int64_t limitBytes) {
  // Shifting by 20 divides by 1048576 and rounds down: 8388608 bytes read as 8 MiB.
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

std::string CommandReason(const EQuarvelError& error, const Remedies& remedies, int32_t entry,
                          std::string_view entryName) {
  // Each hint below needs both its remedy flag, set by a command that has the option, and an error
  // the option gets past; otherwise the reason stays as ErrorText worded it.
  std::string reason = ErrorText(error, entry, entryName);
  if (remedies.force && error.Cause() == ErrorCause::Exists) reason += " (--force replaces it)";
  if (remedies.force && error.Cause() == ErrorCause::Encrypted) reason += "; --force changes it all the same";
  // Tested by type, not by cause: a BadStructure error of another type gets no hint.
  if (remedies.forceChange && dynamic_cast<const EDamagedBookError*>(&error) != nullptr)
    reason += "; --force changes it all the same";
  if (remedies.forceChange && error.Cause() == ErrorCause::NoSuchEntry && error.Subject() == ErrorSubject::Option)
    reason += "; --force sets it all the same";
  // The subject must match as well, so the same cause about something other than the book brings
  // no hint.
  if (remedies.encoding && error.Cause() == ErrorCause::UnknownEncoding && error.Subject() == ErrorSubject::Book)
    reason += "; --encoding names the code page to write it in";
  if (remedies.noSizeLimit && error.Cause() == ErrorCause::TooMuch && error.Subject() == ErrorSubject::Book)
    reason += "; --no-size-limit extracts it all the same";
  return reason;
}

std::string CurrentCommandReason(const Remedies& remedies, int32_t entry, std::string_view entryName) {
  try {
    throw;
  } catch (const EQuarvelError& e) {
    return CommandReason(e, remedies, entry, entryName);
  } catch (...) {
    // Still inside the handler, so the exception remains current and CurrentErrorText can rethrow
    // it.
    return CurrentErrorText(entry, entryName);
  }
}

std::string CurrentCommandFailure(const Remedies& remedies) {
  try {
    throw;
  } catch (const EQuarvelError& e) {
    const std::string& book = e.Context().book;
    // Only the library's own errors carry a book name; others get their reason without a prefix.
    return (book.empty() ? std::string() : Shown(book) + ": ") + CommandReason(e, remedies);
  } catch (...) {
    return CurrentErrorText();
  }
}

std::string UsageText(const EQuarvelError& error) { return Shown(error.Detail()); }

std::string ImageFixFailureText(int32_t entry, std::string_view entryName, std::string_view dir) {
  return "cannot fix the image references of " + EntryLabel(entry, entryName) + " in " + Quoted(dir) + ": " +
         CurrentErrorText();
}

std::string ConvertFailureText(std::string_view book, const EQuarvelError& error) {
  std::string reason = ErrorText(error);
  // No Remedies are involved here, so an existing file reads: "x.epub" already exists; it is left
  // as it is.
  if (error.Cause() == ErrorCause::Exists) reason += "; it is left as it is";
  return "Cannot convert " + Quoted(book) + ": " + reason;
}

}  // namespace quarvel::frontend
