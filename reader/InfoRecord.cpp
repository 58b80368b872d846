// SPDX-License-Identifier: MIT
#include "reader/InfoRecord.h"

#include <algorithm>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "reader/rbfile.h"

namespace quarvel {

namespace {

constexpr size_t kReadBlock = 65536;

}  // namespace

int32_t FindInfoEntry(const Trbfile& book) {
  int32_t info = 0;
  const int32_t last = std::min(book.Nfiles(), rb::kMaxTocEntries);
  for (int32_t i = 1; i <= last; ++i)
    if (EndsWith(book.EntryName(i), "info")) info = i;
  return info;
}

std::vector<std::string> ReadInfoLines(TFileStream& book, const rb::TocEntry& entry, size_t maxLines) {
  std::vector<std::string> lines;
  if (entry.length <= 0 || maxLines == 0) return lines;
  book.Seek(entry.offset);
  std::string line;
  std::vector<char> block(kReadBlock);
  int64_t remaining = entry.length;
  while (remaining > 0 && lines.size() < maxLines) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kReadBlock));
    const size_t got = book.Read(block.data(), want);
    for (size_t j = 0; j < got && lines.size() < maxLines; ++j) {
      if (block[j] == '\n') {
        lines.push_back(std::move(line));
        line.clear();
      } else {
        line += block[j];
      }
    }
    if (got < want && lines.size() < maxLines) throw EReadError("read beyond end of file");
    remaining -= static_cast<int64_t>(got);
  }
  return lines;
}

}  // namespace quarvel
