// SPDX-License-Identifier: MIT
#pragma once
// Changing a book's information record in place: the record's lines set or
// removed, every other entry's bytes kept as they are, the table of
// contents, the size field and the trailer made to match.

#include <cstdint>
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
  // Key and value, the value as the record is to hold it (in the record's
  // code page).
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> unset;
};

// Books larger than this are not rewritten: the whole file is held in memory.
inline constexpr int64_t kMaxEditedBook = int64_t{512} << 20;
// Records larger than this are neither read nor written; the devices' own
// hold a few hundred bytes.
inline constexpr int64_t kMaxRecordBytes = int64_t{1} << 20;

// The lines of `book`'s information record, every one (a carriage return
// before the line feed dropped); empty when it has none. Raises EFormatError
// for a record larger than kMaxRecordBytes, and what reading raises.
std::vector<std::string> InfoRecordLines(const BookIndex& book);

struct EditedBook {
  std::string bytes;               // the whole book
  std::vector<std::string> lines;  // its record's, as InfoRecordLines will read them
};

// `book` with its record changed: a key set replaces its first line (later
// lines of it go) or is added at the end; a key unset loses every line. When
// TITLE is set, a COMMENT that is the one a book's maker writes for the old
// title (MadeComment) follows it, unless COMMENT is set or unset too. A
// book without a record gets one after its table of contents. The header's
// size field is made the new size when it gave the old one, else it keeps
// its difference from the size, so damage it shows stays shown.
//
// Raises, before anything is written, EFormatError for a book whose record
// or table of contents cannot be changed without touching bytes that are
// not theirs (the record in the header, an entry or the table sharing bytes
// with the record or lying across where they move, an entry sharing bytes
// with the header or the table, which are written anew, a compressed
// record, a record beyond the end of the file), for a key that would land beyond the
// lines a record is read for (kMaxInfoLines), and for a book or record
// larger than kMaxEditedBook or kMaxRecordBytes; EOutputLimitError when the
// new record would be larger than kMaxRecordBytes or the book than 2 GiB.
EditedBook EditBook(const BookIndex& book, const InfoChanges& changes);

}  // namespace quarvel::rbwriter
