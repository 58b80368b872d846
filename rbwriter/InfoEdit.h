// SPDX-License-Identifier: MIT
#pragma once
// Changing a book's information record in place: the record's lines set or
// removed, every other entry's bytes kept as they are, the table of
// contents, the size field and the trailer made to match.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarvel {
class BookIndex;
}

namespace quarvel::rbwriter {

// A key of the record: upper-case letters, digits and "_".
bool IsInfoKey(std::string_view key);
// A value the record can hold: no line end, no zero byte.
bool IsInfoValue(std::string_view value);

struct InfoChanges {
  std::vector<std::pair<std::string, std::string>> set;  // key, UTF-8 value
  std::vector<std::string> unset;
};

// Books larger than this are not rewritten: the whole file is held in memory.
inline constexpr int64_t kMaxEditedBook = int64_t{512} << 20;

// The lines of `book`'s information record, every one (a carriage return
// before the line feed dropped); empty when it has none. Raises what
// reading raises.
std::vector<std::string> InfoRecordLines(const BookIndex& book);

// The bytes of `book` with its record changed: a key set replaces its first
// line (later lines of it go) or is added at the end; a key unset loses
// every line. Values are written in Windows-1252, what it lacks in its
// nearest Latin form. A book without a record gets one after its table of
// contents. Raises EFormatError for a book whose record shares its bytes
// with another entry or the table, or that is larger than kMaxEditedBook;
// EProbeError never (the caller probed it).
std::string EditedBook(const BookIndex& book, const InfoChanges& changes);

}  // namespace quarvel::rbwriter
