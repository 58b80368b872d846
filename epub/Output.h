// SPDX-License-Identifier: MIT
#pragma once
// Putting a finished EPUB in place: never half-written, never over a file
// that is not to be replaced (base/AtomicFile).

#include <string>
#include <string_view>

namespace quarvel::book {}  // namespace quarvel::book
namespace quarvel::epub {

// base's WriteFileAtomically, with an existing file that may not be replaced
// reported as EConvertError (OutputExists).
void WriteFileAtomically(const std::string& path, std::string_view bytes, bool replace);

// The message for an existing output, one line.
std::string OutputExistsMessage(const std::string& path);

}  // namespace quarvel::epub
