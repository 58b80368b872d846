// SPDX-License-Identifier: MIT
#pragma once
// What the library window does to a book, free of widgets: its information
// record edited in place by the rules of quarvel-cli meta.

#include <string>

namespace quarvel::app {

// The fields of the record a person edits, UTF-8.
struct InfoFields {
  std::string title, author, genre, publisher;
  bool operator==(const InfoFields&) const = default;
};

// The fields as the book shows them (the record decoded as the model
// decodes it). Raises what opening and reading the book raise.
InfoFields ReadInfoFields(const std::string& path);

// Sets the record's TITLE, AUTHOR, GENRE and PUBLISHER to those of `after`
// that differ from `before` (an empty one is removed), every other entry
// kept byte for byte, and replaces the book at once when the new file is
// complete. The record is written in Windows-1252: a record read in another
// code page takes ASCII values only, and a value that needs more raises
// UnknownEncoding, the book untouched. Raises Encrypted for a book with
// encrypted entries (its device may check the record), EFormatError for one
// whose record cannot be rewritten; what writing raises.
void WriteInfoFields(const std::string& path, const InfoFields& before, const InfoFields& after);

}  // namespace quarvel::app
