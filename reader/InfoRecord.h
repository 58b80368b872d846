// SPDX-License-Identifier: MIT
#pragma once
// The information record: finding it, reading its lines and what its keys
// mean, in one place for every reader of a book.

#include <cstdint>
#include <span>
#include <string>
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

  bool MadeByRocketPublisher() const { return rb::IsRocketPublisher(generator); }
};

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
