// SPDX-License-Identifier: MIT
#include "reader/InfoRecord.h"

#include <algorithm>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"

namespace quarvel {

namespace {

constexpr size_t kReadBlock = 65536;

// The keys the window shows, tried in this order; the first that begins a
// line wins it. A key with `flag` set is a whole-line switch: the rest of
// the line is ignored.
struct ShownKey {
  const char* key;
  // Each row of kShownKeys sets either this or `flag`, not both: ParseInfoLines looks at `flag`
  // first and otherwise writes through `text` without a null test.
  std::string BookInfo::*text;
  bool BookInfo::*flag;
};
// PUBLISHER= and PUB_NAME= fill the same field, so whichever line comes later in the record
// decides it.
constexpr ShownKey kShownKeys[] = {
    {"AUTHOR=", &BookInfo::author, nullptr},       {"TITLE=", &BookInfo::title, nullptr},
    {"GENERATOR=", &BookInfo::generator, nullptr}, {"PUBLISHER=", &BookInfo::publisher, nullptr},
    {"PUB_NAME=", &BookInfo::publisher, nullptr},  {"GENRE=", &BookInfo::genre, nullptr},
    {"BODY=", &BookInfo::body, nullptr},           {"MENUMARK=1", nullptr, &BookInfo::menuMark},
    {"HKEY=1", nullptr, &BookInfo::dictionary},    {"URL=ebook:", &BookInfo::rbName, nullptr},
};

// Keys read besides, each on every line that begins with it.
struct OtherKey {
  const char* key;
  std::string BookInfo::*text;
};
// MENUMARK= overlaps the switch above on purpose of both tables being searched: the line
// "MENUMARK=1" sets menuMark and also leaves "1" in menu, while "MENUMARK=toc.htm" only sets menu.
constexpr OtherKey kOtherKeys[] = {{"ISBN=", &BookInfo::isbn},
                                   {"TITLE_LANGUAGE=", &BookInfo::language},
                                   {"COPYRIGHT=", &BookInfo::copyright},
                                   {"IDENTIFIER=", &BookInfo::identifier},
                                   {"MENUMARK=", &BookInfo::menu}};

}  // namespace

const RecordKey* FindRecordKey(std::string_view name) {
  for (const RecordKey& k : kRecordKeys)
    if (k.name == name) return &k;
  return nullptr;
}

bool NamesNoPage(std::string_view name, std::string_view value, std::span<const rb::TocEntry> entries) {
  const std::string page = Trim(value);
  // The "1" is matched as a prefix, just as the MENUMARK=1 row of kShownKeys matches its line.
  if (page.empty() || (name == "MENUMARK" && StartsWith(page, "1"))) return false;
  const std::string lower = LowerAscii(page);
  for (const rb::TocEntry& e : entries) {
    const std::string upper = UpperAscii(e.name);
    if ((EndsWith(upper, ".HTM") || EndsWith(upper, ".HTML")) && LowerAscii(e.name) == lower) return false;
  }
  return true;
}

std::string MadeComment(std::string_view title) {
  return "Info file for " + (title.empty() ? std::string("a book") : std::string(title));
}

int32_t FindInfoEntry(std::span<const rb::TocEntry> entries) {
  int32_t info = 0;
  // The loop runs on after a match so that the last one wins; i + 1 turns the index into the
  // 1-based one, which keeps 0 free for "none".
  for (size_t i = 0; i < entries.size(); ++i)
    if (rb::IsInfoName(entries[i].name)) info = static_cast<int32_t>(i + 1);
  return info;
}

std::vector<std::string> ReadInfoLines(FileStream& book, const rb::TocEntry& entry, size_t maxLines) {
  std::vector<std::string> lines;
  if (entry.length <= 0 || maxLines == 0) return lines;
  book.Seek(entry.offset);
  // Lives outside the block loop, so a line that straddles two blocks is put together whole.
  std::string line;
  std::vector<char> block(kReadBlock);
  int64_t remaining = entry.length;
  while (remaining > 0 && lines.size() < maxLines) {
    // An entry of 70000 bytes is read as 65536 and then 4464, never past its own end.
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kReadBlock));
    const size_t got = book.Read(block.data(), want);
    for (size_t j = 0; j < got && lines.size() < maxLines; ++j) {
      if (block[j] == '\n') {
        lines.push_back(std::move(line));
        // A moved-from string has an unspecified value, so it is emptied before the next line.
        line.clear();
      } else {
        line += block[j];
      }
    }
    // A short read matters only while lines are still wanted.
    if (got < want && lines.size() < maxLines) throw EReadError::ReadBeyondEnd();
    remaining -= static_cast<int64_t>(got);
  }
  // Bytes after the last line feed are still in `line` and are dropped here.
  return lines;
}

// Fields whose key does not occur keep the value they came with.
void ParseInfoLines(const std::vector<std::string>& lines, BookInfo& info) {
  for (const std::string& line : lines) {
    for (const ShownKey& k : kShownKeys) {
      const std::string_view key(k.key);
      if (!StartsWith(line, key)) continue;
      if (k.flag)
        info.*k.flag = true;
      else
        info.*k.text = line.substr(key.size());
      break;
    }
    // Runs for every line, whether or not the first table matched.
    for (const OtherKey& k : kOtherKeys)
      if (StartsWith(line, k.key)) info.*k.text = line.substr(std::string_view(k.key).size());
  }
}

}  // namespace quarvel
