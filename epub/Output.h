// SPDX-License-Identifier: MIT
#pragma once
// Putting a finished EPUB in place: never half-written, never over a file
// that is not to be replaced.

#include <string>
#include <string_view>

namespace quarvel::epub {

// Writes `bytes` as the file `path`: into a new temporary file in the same
// directory first, flushed to the disk, then renamed to `path`, replacing a
// file there only with `replace`. On any failure nothing new is at `path` and
// the temporary file is gone. Raises EConvertError (OutputExists) when `path`
// exists and `replace` is false, EFCreateError naming `path` when the
// temporary file beside it cannot be created (no such directory, no right to
// write there), EWriteError when it cannot be written or put in place.
void WriteFileAtomically(const std::string& path, std::string_view bytes, bool replace);

// The message for an existing output, one line.
std::string OutputExistsMessage(const std::string& path);

}  // namespace quarvel::epub
