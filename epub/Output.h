// SPDX-License-Identifier: MIT
#pragma once
// Putting a finished EPUB in place: never half-written, never over a file
// that is not to be replaced (base/AtomicFile).

#include <string>
#include <string_view>

namespace quarvel::epub {

// base's WriteFileAtomically, after the leftovers of conversions killed
// before they could clean up are removed from the directory. An existing
// file that may not be replaced raises EFileExistsError.
void WriteFileAtomically(const std::string& path, std::string_view bytes, bool replace);

}  // namespace quarvel::epub
