// SPDX-License-Identifier: MIT
#include "base/Exceptions.h"

#include <system_error>

#include "base/Text.h"

namespace quarvel {

// Puts together the messages of the library's errors. Constructors build the basic text, most from
// a path or action and a system error code worded here; callers further up then add leads and
// context as the error passes through them. The message is rebuilt from its stored parts after
// each addition, so the order in which callers add to it matters.
std::string SystemErrorText(int errorCode) {
  // Tested first because this code is the library's own, not one for the system's message table.
  if (errorCode == kNotRegularFile) return "not a regular file";
  return std::generic_category().message(errorCode);
}

void EQuarvelError::AddLead(const std::string& lead) {
  // The latest lead comes first: adding "b" and then "a" to "failed" gives "a: b: failed".
  detail_ = lead + ": " + detail_;
  // An empty context fills in nothing; the call just rebuilds message_ from the changed detail.
  SetContext({});
}

void EQuarvelError::SetContext(ErrorContext context) {
  // What an earlier caller said stays: the entry is known deepest down, what
  // was being done and the book further up.
  if (context_.doing.empty()) context_.doing = std::move(context.doing);
  if (context_.book.empty()) context_.book = std::move(context.book);
  // Zero means no entry is known yet. Number and name are taken together, so a name is not paired
  // with another entry's number.
  if (context_.entry == 0) {
    context_.entry = context.entry;
    context_.entryName = std::move(context.entryName);
  }
  std::string lead;
  const auto add = [&lead](const std::string& part) {
    if (!part.empty()) lead += (lead.empty() ? "" : " ") + part;
  };
  add(context_.doing);
  if (context_.entry > 0)
    add("entry " + std::to_string(context_.entry) + " \"" + EscapeControls(context_.entryName) + "\"" +
        (context_.book.empty() ? "" : " of"));
  if (!context_.book.empty()) add("\"" + EscapeControls(context_.book) + "\"");
  // Starting from detail_ and not the old message_ keeps repeated calls from stacking leads. Doing
  // "reading", entry 3 "a" and book "b" give: reading entry 3 "a" of "b": followed by the detail.
  message_ = lead.empty() ? detail_ : lead + ": " + detail_;
}

EFOpenError::EFOpenError(const std::string& path, int errorCode)
    : ESystemError("cannot open file \"" + path + "\": " + SystemErrorText(errorCode), errorCode,
                   ErrorCause::CannotOpen) {}

EFCreateError::EFCreateError(const std::string& path, int errorCode)
    : ESystemError("cannot create file \"" + path + "\": " + SystemErrorText(errorCode), errorCode,
                   ErrorCause::CannotCreate) {}

EWriteError::EWriteError(const std::string& path, int errorCode)
    : ESystemError("write error on \"" + path + "\": " + SystemErrorText(errorCode), errorCode,
                   ErrorCause::CannotWrite) {}

EFileExistsError::EFileExistsError(const std::string& path)
    : EQuarvelError("\"" + path + "\" already exists", ErrorCause::Exists, ErrorSubject::Output), path_(path) {}

EInOutError::EInOutError(const std::string& what, int errorCode)
    : ESystemError(what + ": " + SystemErrorText(errorCode) + " (error " + std::to_string(errorCode) + ")", errorCode,
                   ErrorCause::SystemCall) {}

}  // namespace quarvel
