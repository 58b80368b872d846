#include "base/Exceptions.h"

#include <system_error>

namespace quarvel {

std::string SystemErrorText(int errorCode) {
  return std::generic_category().message(errorCode);
}

EFOpenError::EFOpenError(const std::string& path, int errorCode)
    : EQuarvelError("cannot open file \"" + path + "\": " + SystemErrorText(errorCode)),
      errorCode_(errorCode) {}

EFCreateError::EFCreateError(const std::string& path, int errorCode)
    : EQuarvelError("cannot create file \"" + path + "\": " + SystemErrorText(errorCode)),
      errorCode_(errorCode) {}

EWriteError::EWriteError(const std::string& path, int errorCode)
    : EQuarvelError("write error on \"" + path + "\": " + SystemErrorText(errorCode)),
      errorCode_(errorCode) {}

EInOutError::EInOutError(const std::string& what, int errorCode)
    : EQuarvelError(what + ": " + SystemErrorText(errorCode) + " (error " +
                    std::to_string(errorCode) + ")"),
      errorCode_(errorCode) {}

}  // namespace quarvel
