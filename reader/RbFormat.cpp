// SPDX-License-Identifier: MIT
#include "reader/RbFormat.h"

#include "base/ByteString.h"

namespace quarvel::rb {

std::string DecodeEntryName(const unsigned char* nameBytes) {
  std::string name;
  name.reserve(kEntryNameSize);
  for (size_t i = 0; i < kEntryNameSize; ++i) {
    const unsigned char c = nameBytes[i];
    if (c == 0) continue;
    name += (c == '/' || c == '\\') ? '_' : static_cast<char>(c);
  }
  return name;
}

TocEntry DecodeTocEntry(const unsigned char* entryBytes) {
  TocEntry e;
  e.name = DecodeEntryName(entryBytes + kEntryNameOffset);
  e.length = ReadLE32(entryBytes + kEntryLengthOffset);
  e.offset = ReadLE32(entryBytes + kEntryDataOffset);
  e.type = ReadLE32(entryBytes + kEntryTypeOffset);
  return e;
}

}  // namespace quarvel::rb
