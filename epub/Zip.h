// SPDX-License-Identifier: MIT
#pragma once
// The EPUB container: a ZIP archive built in memory with libzip, members in
// the order given, each with the same fixed date, so that the same members
// always give the same bytes. Text members are compressed with libdeflate
// before they reach libzip, which takes them as they are: several times
// faster than zlib at a better ratio, and a page's text need not be kept
// once it is compressed.

#include <libdeflate.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::epub {

// One member's bytes: stored as they are, or the raw deflate stream of the
// content.
struct ZipMember {
  std::string name;
  std::string data;
  bool deflated = false;
  uint64_t size = 0;  // the content's size
  uint32_t crc = 0;   // CRC-32 of the content
};

// A member whose bytes are stored as they are (pictures, compressed already,
// and the mimetype, which must be).
ZipMember StoredMember(std::string name, std::string content);

// Compresses members. One per thread.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // A member holding `content` deflated (stored when deflating gains nothing).
  ZipMember Member(std::string name, std::string_view content);

 private:
  libdeflate_compressor* compressor_;
};

// An MS-DOS date and time, as ZIP stores them.
struct DosTime {
  uint16_t time = 0;
  uint16_t date = 0;
};

// The date and time `seconds` after 1970 (UTC) in MS-DOS form, clamped to
// what that form holds (1980 .. 2107).
DosTime ToDosTime(int64_t seconds);

// The archive's bytes. Raises EQuarvelError when libzip fails.
std::string BuildZip(const std::vector<ZipMember>& members, DosTime when);

}  // namespace quarvel::epub
