// SPDX-License-Identifier: MIT
#include "epub/Output.h"

#include "base/AtomicFile.h"
#include "base/Exceptions.h"

namespace quarvel::book {}  // namespace quarvel::book
namespace quarvel::epub {

std::string OutputExistsMessage(const std::string& path) { return "\"" + path + "\" already exists"; }

void WriteFileAtomically(const std::string& path, std::string_view bytes, bool replace) {
  try {
    // A conversion killed before it could clean up left its temporary here.
    quarvel::WriteFileAtomically(path, bytes, replace, /*removeLeftovers=*/true);
  } catch (const EFileExistsError&) {
    throw EConvertError(EConvertError::Code::OutputExists, OutputExistsMessage(path));
  }
}

}  // namespace quarvel::epub
