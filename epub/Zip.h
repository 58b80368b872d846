#pragma once
// The EPUB container: a ZIP archive built in memory with libzip, members in
// the order given, each with the same fixed date, so that the same members
// always give the same bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::epub {

struct ZipMember {
  std::string name;
  std::string_view data;  // must stay valid until BuildZip returns
  bool compress = true;   // deflate; false stores the bytes as they are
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
