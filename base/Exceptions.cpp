// SPDX-License-Identifier: MIT
#include "base/Exceptions.h"

#include <system_error>

namespace quarvel {

std::string SystemErrorText(int errorCode) {
  if (errorCode == kNotRegularFile) return "not a regular file";
  return std::generic_category().message(errorCode);
}

EFOpenError::EFOpenError(const std::string& path, int errorCode)
    : ESystemError("cannot open file \"" + path + "\": " + SystemErrorText(errorCode), errorCode) {}

EFCreateError::EFCreateError(const std::string& path, int errorCode)
    : ESystemError("cannot create file \"" + path + "\": " + SystemErrorText(errorCode), errorCode) {}

EWriteError::EWriteError(const std::string& path, int errorCode)
    : ESystemError("write error on \"" + path + "\": " + SystemErrorText(errorCode), errorCode) {}

EFileExistsError::EFileExistsError(const std::string& path)
    : EQuarvelError("\"" + path + "\" already exists"), path_(path) {}

EInOutError::EInOutError(const std::string& what, int errorCode)
    : ESystemError(what + ": " + SystemErrorText(errorCode) + " (error " + std::to_string(errorCode) + ")", errorCode) {
}

}  // namespace quarvel
