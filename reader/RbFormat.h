// SPDX-License-Identifier: MIT
#pragma once
// The RB container layout, described once. All numbers are 32-bit
// two's-complement little-endian; offsets are from the start of the
// structure named.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel::rb {

// --- File header --------------------------------------------------------
inline constexpr int64_t kMagicOffset = 0;
inline constexpr size_t kMagicSize = 6;
inline constexpr std::array<unsigned char, kMagicSize> kMagic = {0xB0, 0x0C, 0xB0, 0x0C, 0x02, 0x00};
// Accepted only when the reader's Ebf option is set.
inline constexpr std::array<unsigned char, kMagicSize> kMagicEbf = {0xB0, 0x0C, 0xF0, 0x0D, 0x02, 0x00};
// The first four bytes of every book of this format, whatever its version:
// what finds a book among other files.
inline constexpr size_t kLeadingMagicSize = 4;
// The maker's signature, "NUVO" in the books of the reader's maker and of
// RocketPublisher; the probing passes over it.
inline constexpr int64_t kSignatureOffset = 0x06;
inline constexpr size_t kSignatureSize = 4;
inline constexpr int64_t kTocOffsetField = 0x18;
inline constexpr int64_t kFileSizeField = 0x1C;
// The date the book was made, in header bytes the probing passes over: the
// year as a 16-bit number, then the month and the day as one byte each.
inline constexpr int64_t kDateYearField = 0x0E;
inline constexpr int64_t kDateMonthField = 0x10;
inline constexpr int64_t kDateDayField = 0x11;
inline constexpr size_t kDateSize = 4;
// Everything the probing reads of the header lies before this.
inline constexpr size_t kHeaderFieldsSize = 0x20;
// Where the table of contents of a book written by its maker's tools starts:
// the header holds nothing else up to here.
inline constexpr int64_t kStandardTocOffset = 0x128;
// The maker's signature as the devices' own software wrote it.
inline constexpr std::string_view kSignature = "NUVO";

// --- End of the file ---------------------------------------------------
// The devices' books end with this many bytes of kTrailerByte after the
// last entry's data; the header's size field counts them.
inline constexpr size_t kTrailerSize = 20;
inline constexpr char kTrailerByte = 0x01;

// --- Table of contents --------------------------------------------------
// At the TOC offset: the entry count, then the entries back to back.
inline constexpr int64_t kTocCountSize = 4;
inline constexpr int64_t kTocEntrySize = 44;
inline constexpr size_t kEntryNameOffset = 0;
inline constexpr size_t kEntryNameSize = 32;
inline constexpr size_t kEntryLengthOffset = 32;
inline constexpr size_t kEntryDataOffset = 36;
inline constexpr size_t kEntryTypeOffset = 40;

// --- Entry types ----------------------------------------------------------
// The type field is a set of flags: bit 0 an encrypted entry (its content
// cannot be read), 2 the information record, 8 a compressed entry.
inline constexpr int32_t kTypeEncryptedBit = 1;
inline constexpr int32_t kTypeInfo = 2;
inline constexpr int32_t kTypeCompressed = 8;

// What an entry holds, as a reader must treat it.
enum class EntryKind {
  Stored,      // bytes as they are
  Compressed,  // pages of zlib streams
  Info,        // the information record (type 2)
  Encrypted,   // unreadable: its type has bit 0 set, whatever else it says
};
EntryKind KindOf(int32_t type);
// "stored", "compressed", "info" or "encrypted".
const char* KindName(EntryKind kind);

// --- Compressed entry ---------------------------------------------------
// At the entry's offset: page count N, uncompressed length L, then the N
// compressed page sizes, then the pages (one zlib stream each).
inline constexpr int64_t kPageCountOffset = 0;
inline constexpr int64_t kUncompressedLengthOffset = 4;
inline constexpr int64_t kPageSizesOffset = 8;
inline constexpr int32_t kPageSize = 4096;
// How the devices' inflater wants each page deflated: a window of 2^13
// bytes, zlib's best level and its default memory level.
inline constexpr int kDeviceWindowBits = 13;
inline constexpr int kDeviceLevel = 9;
inline constexpr int kDeviceMemLevel = 8;

// --- Entry names ------------------------------------------------------------
// What the devices take: at most this many characters before the suffix.
inline constexpr size_t kMaxEntryStem = 15;
// The devices' screen, portrait: the largest picture they show.
inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 480;
inline constexpr std::string_view kPageSuffix = ".html";
inline constexpr std::string_view kPageIndexSuffix = ".hidx";
inline constexpr std::string_view kPictureSuffix = ".png";
inline constexpr std::string_view kInfoSuffix = ".info";

// --- Information record ----------------------------------------------------
// The entry whose name's last four characters are these (case-sensitive;
// of several, the last in TOC order).
inline constexpr std::string_view kInfoNameSuffix = "info";
// The producing program whose books the image fix is for: their pages refer
// to their images by names the images do not carry.
inline constexpr std::string_view kRocketPublisher = "RocketPublisher";

// --- Limits of the reader's tables ---------------------------------------
inline constexpr int32_t kMaxTocEntries = 1000;
inline constexpr int kMaxInfoLines = 25;
inline constexpr int32_t kMaxOpenPages = 8193;     // page start table of random access
inline constexpr int32_t kMaxEntryPages = 100000;  // page size list of extraction and excerpt

struct TocEntry {
  std::string name;
  int32_t length = 0;
  int32_t offset = 0;
  int32_t type = 0;

  EntryKind Kind() const { return KindOf(type); }
  bool operator==(const TocEntry&) const = default;
};

// True when the first bytes of a file, `bytes` (all that could be read, up
// to kMagicSize), are an RB header: the magic, or with `ebf` its variant.
bool IsMagic(std::string_view bytes, bool ebf = false);
// True when `bytes` begin with the four bytes every book of the format
// begins with (a book of any version, found among other files).
bool HasLeadingMagic(std::string_view bytes);

// The years books of this format were made in, and a little beyond: a
// header date outside them is no date.
inline constexpr int kFirstBookYear = 1990;
inline constexpr int kLastBookYear = 2099;

// The header's date as stored.
struct HeaderDate {
  int year = 0, month = 0, day = 0;
  // A real calendar day between kFirstBookYear and kLastBookYear.
  bool IsPlausible() const;
};
HeaderDate DecodeDate(const unsigned char* dateBytes);

// True for the name of an information record.
bool IsInfoName(std::string_view name);
// True when a book's GENERATOR names the program the image fix is for: its
// first 15 characters are exactly "RocketPublisher".
bool IsRocketPublisher(std::string_view generator);

// The entry name from its 32 stored bytes: zero bytes are dropped (they do not
// end the name), "/" and "\" become "_", every other byte passes.
std::string DecodeEntryName(const unsigned char* nameBytes);

// One 44-byte TOC entry.
TocEntry DecodeTocEntry(const unsigned char* entryBytes);

// Where the first page of a compressed entry begins, from the entry's offset
// and its page count.
inline int64_t FirstPagePosition(int32_t entryOffset, int32_t pageCount) {
  return static_cast<int64_t>(entryOffset) + kPageSizesOffset + 4 * static_cast<int64_t>(pageCount);
}

}  // namespace quarvel::rb
