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
// that differ from `before` (an empty one is removed), as quarvel-cli meta
// changes a record (rbwriter/RecordChange.h): in the record's own code page,
// every other entry kept byte for byte, the book locked, checked and
// replaced whole. Raises what rbwriter::ChangeRecord raises, the book
// untouched: TITLE removed, a book with encrypted entries or damage, a value
// a record in another code page cannot hold, ...
void WriteInfoFields(const std::string& path, const InfoFields& before, const InfoFields& after);

}  // namespace quarvel::app
