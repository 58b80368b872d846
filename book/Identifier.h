// SPDX-License-Identifier: MIT
#pragma once
// The publication's identifier: its ISBN when the book gives a valid one,
// else a name-based UUID (version 5) of the book's bytes, so that the same
// book always gets the same identifier and different books different ones.

#include <optional>
#include <string>
#include <string_view>

namespace quarvel {
class FileStream;
}

namespace quarvel::book {

// The ISBN's digits (10, the last possibly X, or 13) when `text` holds a valid
// ISBN, hyphens and blanks aside, with "ISBN" or "ISBN:" in front allowed;
// nullopt otherwise.
std::optional<std::string> NormalizeIsbn(std::string_view text);

// "urn:uuid:" and the version 5 UUID, in Quarvel's namespace, of the bytes of
// the book `book` opened, as many as it had when it was opened. Raises
// EReadError when they can no longer all be read.
std::string BookUuid(const FileStream& book);

}  // namespace quarvel::book
