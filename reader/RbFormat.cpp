// SPDX-License-Identifier: MIT
#include "reader/RbFormat.h"

#include "base/ByteString.h"
#include "base/Calendar.h"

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

EntryKind KindOf(int32_t type) {
  if ((type & kTypeEncryptedBit) != 0) return EntryKind::Encrypted;
  if (type == kTypeCompressed) return EntryKind::Compressed;
  if (type == kTypeInfo) return EntryKind::Info;
  return EntryKind::Stored;
}

const char* KindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::Compressed:
      return "compressed";
    case EntryKind::Info:
      return "info";
    case EntryKind::Encrypted:
      return "encrypted";
    case EntryKind::Stored:
      break;
  }
  return "stored";
}

bool IsMagic(std::string_view bytes, bool ebf) {
  if (bytes.size() < kMagicSize) return false;
  const auto matches = [&](const std::array<unsigned char, kMagicSize>& magic) {
    for (size_t i = 0; i < kMagicSize; ++i)
      if (static_cast<unsigned char>(bytes[i]) != magic[i]) return false;
    return true;
  };
  return matches(kMagic) || (ebf && matches(kMagicEbf));
}

bool HasLeadingMagic(std::string_view bytes) {
  if (bytes.size() < kLeadingMagicSize) return false;
  for (size_t i = 0; i < kLeadingMagicSize; ++i)
    if (static_cast<unsigned char>(bytes[i]) != kMagic[i]) return false;
  return true;
}

bool HeaderDate::IsPlausible() const {
  return year >= kFirstBookYear && year <= kLastBookYear && Date{year, month, day}.IsValid();
}

HeaderDate DecodeDate(const unsigned char* dateBytes) {
  static_assert(kDateDayField - kDateYearField + 1 == static_cast<int64_t>(kDateSize));
  return {dateBytes[0] | (dateBytes[1] << 8), dateBytes[kDateMonthField - kDateYearField],
          dateBytes[kDateDayField - kDateYearField]};
}

bool IsInfoName(std::string_view name) { return EndsWith(name, kInfoNameSuffix); }

bool IsRocketPublisher(std::string_view generator) { return StartsWith(generator, kRocketPublisher); }

TocEntry DecodeTocEntry(const unsigned char* entryBytes) {
  TocEntry e;
  e.name = DecodeEntryName(entryBytes + kEntryNameOffset);
  e.length = ReadLE32(entryBytes + kEntryLengthOffset);
  e.offset = ReadLE32(entryBytes + kEntryDataOffset);
  e.type = ReadLE32(entryBytes + kEntryTypeOffset);
  return e;
}

}  // namespace quarvel::rb
