// SPDX-License-Identifier: MIT
#include "rbwriter/InfoEdit.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <set>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "reader/BookIndex.h"
#include "reader/InfoRecord.h"
#include "reader/RbFormat.h"

namespace quarvel::rbwriter {

namespace {

// Reads a book's information record as lines, and builds a new copy of the book with some of those
// lines changed. EditBook loads the file, edits the lines, and checks that no other data shares
// the bytes to be replaced; only then does it splice in the new record and correct the offsets,
// lengths and sizes that the splice made stale. BookIndex describes the old layout throughout, so
// old positions must be shifted before they are used on the new bytes. Int32At and PutInt32 handle
// the little-endian 32-bit fields and check no bounds, which is why the table's extent is checked
// first.
int32_t Int32At(const std::string& bytes, int64_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return static_cast<int32_t>(v);
}

// Stores the low 32 bits, lowest byte first, so -2 becomes FE FF FF FF. Callers must keep `value`
// within 32 bits, as higher bits are dropped.
void PutInt32(std::string& bytes, int64_t at, int64_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Splits at the first '=', so "TITLE=a=b" has the key TITLE. A line without '=' has an empty key,
// which no real key matches, so edits pass it by.
std::string KeyOf(std::string_view line) {
  const size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string() : std::string(line.substr(0, eq));
}

// The size is checked before the buffer is allocated, so an oversized book costs no memory.
std::string WholeFile(const BookIndex& book) {
  if (book.FileSize() > kMaxEditedBook) throw EFormatError("the book is larger than the 512 MiB that can be edited");
  std::string bytes(static_cast<size_t>(book.FileSize()), '\0');
  // When the shared read does not deliver every byte, the whole buffer is filled again through a
  // separate stream.
  if (book.File().ReadAtShared(0, bytes.data(), bytes.size()) != bytes.size()) {
    auto stream = book.File().Another();
    stream->ReadBuffer(bytes.data(), bytes.size());
  }
  return bytes;
}

std::string RecordBytes(const std::string& file, const rb::TocEntry& entry) {
  // The sum is widened to 64 bits before the addition, so a large offset and length cannot wrap
  // round and pass as small.
  if (entry.offset < 0 || entry.length < 0 || int64_t(entry.offset) + entry.length > int64_t(file.size()))
    throw EFormatError("the information record lies beyond the end of the file");
  return file.substr(static_cast<size_t>(entry.offset), static_cast<size_t>(entry.length));
}

// A record as its readers read it: the lines a line feed ends (a carriage
// return before it dropped), and the bytes after the last one, which no
// reader takes for a line (some records are padded with zero bytes).
struct RecordText {
  std::vector<std::string> lines;
  // EditBook writes these bytes back unchanged after the last line.
  std::string tail;
};

// Only a line feed completes a line: "A=1\r\nB=2" gives the line "A=1" and the tail "B=2". One
// carriage return at most is dropped from each line.
RecordText SplitRecord(const std::string& record) {
  RecordText text;
  size_t at = 0;
  for (size_t end; (end = record.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = record.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    text.lines.push_back(std::move(line));
  }
  text.tail = record.substr(at);
  return text;
}

}  // namespace

// The test for an empty key is needed because all_of is true for an empty range.
bool IsInfoKey(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The length 3 is given so that the zero byte is among the characters searched for; without it the
// literal would end there. An empty value passes.
bool IsInfoValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Reads just the record, through a stream of its own, rather than the whole file. Index 0 means
// that the book has no record, as entries count from 1. Bytes after the last line feed are left
// out of the result.
std::vector<std::string> InfoRecordLines(const BookIndex& book) {
  const int32_t index = FindInfoEntry(book.Entries());
  if (index == 0) return {};
  const rb::TocEntry& entry = book.Entry(index);
  if (entry.length <= 0) return {};
  if (entry.length > kMaxRecordBytes) throw EFormatError("the information record is larger than 1 MiB");
  std::string record(static_cast<size_t>(entry.length), '\0');
  auto stream = book.File().Another();
  stream->Seek(entry.offset);
  stream->ReadBuffer(record.data(), record.size());
  return SplitRecord(record).lines;
}

// Callers should have checked keys and values with IsInfoKey and IsInfoValue: a line feed inside a
// value would be read back as the start of another line.
EditedBook EditBook(const BookIndex& book, const InfoChanges& changes) {
  std::string file = WholeFile(book);
  const int32_t index = FindInfoEntry(book.Entries());
  const int64_t tocOffset = book.TocOffset();
  const int64_t count = book.EntryCount();
  const int64_t tocEnd = tocOffset + rb::kTocCountSize + rb::kTocEntrySize * count;
  // The entries are later patched at positions computed from `count`, so the whole table must lie
  // inside the file.
  if (tocEnd > static_cast<int64_t>(file.size()))
    throw EFormatError("the table of contents runs past the end of the file");
  if (tocOffset < static_cast<int64_t>(rb::kHeaderFieldsSize))
    throw EFormatError("the table of contents lies in the header; the book is left as it is");

  // Kept as it was read, for the comparison of line counts and for its tail; the edits go to a
  // copy. It stays empty for a book without a record.
  RecordText old;
  if (index != 0) {
    const rb::TocEntry& info = book.Entry(index);
    if (info.type & rb::kTypeCompressed)
      throw EFormatError("the information record is stored compressed; the book is left as it is");
    if (info.length > kMaxRecordBytes)
      throw EFormatError("the information record is larger than 1 MiB; the book is left as it is");
    old = SplitRecord(RecordBytes(file, info));
  }
  std::vector<std::string> lines = old.lines;
  // The first line with the key counts. It looks at `lines` as they stand at the call, so the
  // title and comment must be asked for before any edit.
  const auto valueOf = [&](std::string_view key) -> std::optional<std::string> {
    for (const std::string& l : lines)
      if (KeyOf(l) == key) return l.substr(key.size() + 1);
    return std::nullopt;
  };
  std::vector<std::pair<std::string, std::string>> set = changes.set;
  std::set<std::string> unset(changes.unset.begin(), changes.unset.end());
  const auto changed = [&](std::string_view key) {
    return unset.count(std::string(key)) > 0 ||
           std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == key; });
  };
  // A COMMENT the maker wrote says the title: it follows a new one.
  for (const auto& [key, value] : changes.set) {
    // The loop runs over the caller's list because `set` may grow here, which would invalidate
    // iterators into it. A comment worded in any other way than MadeComment does for the old title
    // is left alone.
    if (key != "TITLE" || changed("COMMENT")) continue;
    const std::optional<std::string> title = valueOf("TITLE"), comment = valueOf("COMMENT");
    if (title && comment && *comment == MadeComment(*title)) set.emplace_back("COMMENT", MadeComment(value));
    break;
  }
  // A key both set and unset counts as set. Were its line removed first, the new one would go to
  // the end and lose its place.
  for (const auto& [key, value] : set) unset.erase(key);
  lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const std::string& l) { return unset.count(KeyOf(l)); }),
              lines.end());
  for (const auto& [key, value] : set) {
    const std::string line = key + "=" + value;
    bool placed = false;
    // With TITLE=d, the lines TITLE=a, AUTHOR=b, TITLE=c become TITLE=d, AUTHOR=b: the first match
    // is overwritten where it stands and later ones are erased.
    for (auto it = lines.begin(); it != lines.end();) {
      if (KeyOf(*it) != key) {
        ++it;
        continue;
      }
      if (placed) {
        it = lines.erase(it);
        continue;
      }
      *it = line;
      placed = true;
      ++it;
    }
    if (!placed) lines.push_back(line);
  }
  // Readers take a record's first lines only: a key set beyond them would
  // be written but never read.
  for (const auto& kv : set) {
    const std::string& key = kv.first;
    const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return KeyOf(l) == key; });
    // The position counts from 0, so one equal to the limit is already the first line past it; the
    // message counts from 1.
    if (at - lines.begin() >= rb::kMaxInfoLines)
      throw EFormatError(key + " would be on line " + std::to_string(at - lines.begin() + 1) +
                         " of the record, and its " + std::to_string(rb::kMaxInfoLines) +
                         " first lines are all a record is read for");
  }
  // A record read only so far: lines after the first ones would come into
  // view, and say what they never said, were any before them removed.
  if (old.lines.size() > static_cast<size_t>(rb::kMaxInfoLines) && lines.size() < old.lines.size())
    throw EFormatError("the record has more lines than the " + std::to_string(rb::kMaxInfoLines) +
                       " it is read for, and removing one would bring those after them into view");
  std::string record;
  // Lines are ended by a line feed alone, so carriage returns dropped in the splitting do not come
  // back.
  for (const std::string& l : lines) record += l + "\n";
  record += old.tail;
  if (static_cast<int64_t>(record.size()) > kMaxRecordBytes)
    throw EOutputLimitError("the information record would be larger than 1 MiB; the book is left as it is",
                            ErrorSubject::Output);

  // Where the record goes, and what moves after it.
  int64_t start = 0, oldLength = 0;
  // The bytes to splice in. `record` is kept apart because its own size, without a new table
  // entry, goes into the length field.
  std::string insertion = record;
  if (index != 0) {
    const rb::TocEntry& info = book.Entry(index);
    start = info.offset;
    oldLength = info.length;
  } else {
    // A new entry at the end of the table, its record right after the table.
    if (count >= rb::kMaxTocEntries) throw EFormatError("the table of contents is full");
    // With the old length 0 nothing is replaced: the entry and record are pushed in between the
    // table and whatever follows it.
    start = tocEnd;
    std::string entry(rb::kTocEntrySize, '\0');
    std::string stem = "book";
    for (const rb::TocEntry& e : book.Entries())
      if (e.name.size() > 5 && e.name.substr(e.name.size() - 5) == ".html") {
        // Names the record after the first entry ending in ".html", so "story.html" gives the stem
        // "story"; "book" serves when there is none.
        stem = e.name.substr(0, e.name.size() - 5);
        break;
      }
    const std::string name = stem.substr(0, rb::kMaxEntryStem) + std::string(rb::kInfoSuffix);
    // The entry began as zero bytes, so a shorter name is padded with zeros; the minimum keeps a
    // longer one within its field.
    std::memcpy(entry.data() + rb::kEntryNameOffset, name.data(), std::min(name.size(), rb::kEntryNameSize));
    insertion = entry + record;
  }
  const int64_t end = start + oldLength;
  // Negative when the record shrinks: 100 bytes replaced by 130 give 30, and by 80 give -20.
  const int64_t delta = static_cast<int64_t>(insertion.size()) - oldLength;
  // The bytes from `start` to `end` are replaced and everything after them
  // moves: the header, the table and every other entry must lie wholly on
  // one side, or a part of them would change.
  const auto aside = [&](int64_t from, int64_t to) { return to <= start || from >= end; };
  if (start < static_cast<int64_t>(rb::kHeaderFieldsSize))
    throw EFormatError("the information record lies in the header; the book is left as it is");
  if (!aside(tocOffset, tocEnd))
    throw EFormatError("the table of contents shares its bytes with the information record; the book is left as it is");
  for (int32_t i = 1; i <= count; ++i) {
    const rb::TocEntry& e = book.Entry(i);
    // The record itself is to be replaced, and an entry without bytes has nothing that could be
    // shared.
    if (i == index || e.length <= 0) continue;
    const int64_t eEnd = int64_t(e.offset) + e.length;
    if (!aside(e.offset, eEnd))
      throw EFormatError("entry " + std::to_string(i) +
                         " shares its bytes with the information record; the book is left as it is");
    // The header's fields and the table are written anew.
    if (e.offset < static_cast<int64_t>(rb::kHeaderFieldsSize) || (e.offset < tocEnd && eEnd > tocOffset))
      throw EFormatError("entry " + std::to_string(i) +
                         " shares its bytes with the header or the table of contents; the book is left as it is");
  }
  if (int64_t(file.size()) + delta > INT32_MAX)
    throw EOutputLimitError("the book would be larger than 2 GiB", ErrorSubject::Output);

  EditedBook edited;
  std::string& out = edited.bytes;
  out.reserve(file.size() + static_cast<size_t>(std::max<int64_t>(delta, 0)));
  out.append(file, 0, static_cast<size_t>(start));
  out += insertion;
  out.append(file, static_cast<size_t>(end), std::string::npos);
  // The old copy is no longer needed, and dropping it frees up to 512 MiB; from here on the work
  // is on `out`.
  file = std::string();

  // Data starting exactly at `end` moves too. With a record from 1000 to 1100 and a delta of 30,
  // offset 1100 becomes 1130 and 500 stays.
  const auto moved = [&](int64_t offset) { return offset >= end ? offset + delta : offset; };
  const int64_t newToc = moved(tocOffset);
  PutInt32(out, rb::kTocOffsetField, newToc);
  for (int32_t i = 1; i <= count; ++i) {
    const int64_t at = newToc + rb::kTocCountSize + rb::kTocEntrySize * (i - 1);
    if (i == index) {
      // The new record begins where the old one did, so its offset stays and only its length
      // changes.
      PutInt32(out, at + rb::kEntryLengthOffset, static_cast<int64_t>(record.size()));
      continue;
    }
    // The table was copied with its old offsets, so each is read from its new place and shifted
    // once; a second pass would shift it again.
    PutInt32(out, at + rb::kEntryDataOffset, moved(Int32At(out, at + rb::kEntryDataOffset)));
  }
  if (index == 0) {
    // The table did not move in this case, as the insertion point is its end. The new entry takes
    // the slot after the old last one, and its record follows directly.
    PutInt32(out, newToc, count + 1);
    const int64_t at = newToc + rb::kTocCountSize + rb::kTocEntrySize * count;
    PutInt32(out, at + rb::kEntryLengthOffset, static_cast<int64_t>(record.size()));
    PutInt32(out, at + rb::kEntryDataOffset, tocEnd + rb::kTocEntrySize);
    PutInt32(out, at + rb::kEntryTypeOffset, rb::kTypeInfo);
  }
  // A field that matched the file keeps matching. One that said 990 for a file of 1000 bytes says
  // 1020 after growth by 30, still 10 short; the clamp keeps the result within the 32-bit field.
  const int64_t sizeField = book.SizeField() == book.FileSize()
                                ? static_cast<int64_t>(out.size())
                                : std::clamp<int64_t>(book.SizeField() + delta, INT32_MIN, INT32_MAX);
  PutInt32(out, rb::kFileSizeField, sizeField);
  edited.lines = std::move(lines);
  return edited;
}

}  // namespace quarvel::rbwriter
