// SPDX-License-Identifier: MIT
#pragma once
// The information record: finding it, reading its lines and what its keys
// mean, in one place for every reader of a book.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/RbFormat.h"

namespace quarvel {

class FileStream;

// The record's keys. Values are bytes as stored, in the book's code page,
// a carriage return before the line feed kept.
struct BookInfo {
  int32_t entry = 0;               // its TOC entry (1-based); 0: the book has none
  std::vector<std::string> lines;  // the lines a line feed ends, at most kMaxInfoLines
  bool cutShort = false;           // the record runs past the end of the book; `lines` holds what was there

  std::string title;      // TITLE=
  std::string author;     // AUTHOR=
  std::string publisher;  // PUBLISHER=, or PUB_NAME= when that comes later
  std::string genre;      // GENRE=
  std::string generator;  // GENERATOR=, the program that made the book
  std::string body;       // BODY=, the first page
  std::string rbName;     // URL=ebook:, the book's own identifier
  // MENUMARK=: the contents page's name. Older books write MENUMARK=1 to say
  // that the BODY page is the contents.
  std::string menu;
  bool menuMark = false;    // MENUMARK=1
  bool dictionary = false;  // HKEY=1: the book has a dictionary's key pages
  std::string isbn;         // ISBN=
  std::string language;     // TITLE_LANGUAGE=
  std::string copyright;    // COPYRIGHT=
  std::string identifier;   // IDENTIFIER=, the identifier of the book it was made from (ours)

  bool MadeByRocketPublisher() const { return rb::IsRocketPublisher(generator); }
};

// What a key of the record is to the devices, for whatever writes or
// changes a record.
struct RecordKey {
  std::string_view name;  // without its "="
  // A book whose record lacks it, or holds it empty, does not open on the
  // devices.
  bool needed = false;
  // Its value names a page of the book (MENUMARK=1, the older form, says
  // instead that the BODY page is the contents).
  bool namesPage = false;
};

// The keys of the record the devices and the readers know.
inline constexpr RecordKey kRecordKeys[] = {
    {"TYPE", true},
    {"TITLE", true},
    {"BODY", true, true},
    {"MENUMARK", false, true},
    {"AUTHOR"},
    {"PUBLISHER"},
    {"PUB_NAME"},
    {"GENRE"},
    {"GENERATOR"},
    {"URL"},
    {"HKEY"},
    {"ISBN"},
    {"IDENTIFIER"},
    {"TITLE_LANGUAGE"},
    {"COPYRIGHT"},
    {"COMMENT"},
    {"PARSE"},
    {"OUTPUT"},
};

// The key `name` of kRecordKeys, or null for a key it does not hold.
const RecordKey* FindRecordKey(std::string_view name);

// Whether `value` of the key `name` (one that names a page) names none of
// `entries`: no .htm or .html entry carries it as its name, exactly or but
// for the case of ASCII letters (white space around it does not count). An
// empty value, and MENUMARK's older form ("1"), name no page and need none:
// false.
bool NamesNoPage(std::string_view name, std::string_view value, std::span<const rb::TocEntry> entries);

// The COMMENT a book's maker writes: "Info file for " and the book's title,
// or "a book" without one.
std::string MadeComment(std::string_view title);

// The TOC index (1-based) of the information record among `entries`: the
// last whose name's last four characters are "info"; 0 when there is none.
int32_t FindInfoEntry(std::span<const rb::TocEntry> entries);

// The lines of the record stored at `entry`'s offset, `entry.length` bytes
// long whatever its type: only lines that a line feed ends count (a carriage
// return stays part of its line), and only the first `maxLines` of them;
// reading stops once they are in. Raises EReadError("seek beyond end of
// file" or "read beyond end of file") when the book ends first.
std::vector<std::string> ReadInfoLines(FileStream& book, const rb::TocEntry& entry, size_t maxLines);

// The keys of `lines`, in order: for each line the first key of the table
// that begins it counts, so a later line of a key overwrites an earlier one.
// Fills every field of `info` but entry, lines and cutShort.
void ParseInfoLines(const std::vector<std::string>& lines, BookInfo& info);

}  // namespace quarvel
