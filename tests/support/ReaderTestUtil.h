// SPDX-License-Identifier: MIT
#pragma once
// Shared by the reader tests: a book saved in a temporary directory and a
// recorder of the reader's events.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "reader/rbfile.h"
#include "testing/RbWriter.h"
#include "testing/TempDir.h"
#include "tests/support/MessageOf.h"

namespace quarvel {

// Names the code in a failed assertion instead of its bytes.
inline void PrintTo(ProbeError code, std::ostream* os) {
  switch (code) {
    case ProbeError::None:
      *os << "ProbeError::None";
      return;
    case ProbeError::BadFormat:
      *os << "ProbeError::BadFormat";
      return;
    case ProbeError::CannotOpen:
      *os << "ProbeError::CannotOpen";
      return;
  }
  *os << "ProbeError(" << static_cast<int32_t>(code) << ")";
}

}  // namespace quarvel

namespace quarvel::testsupport {

// Records every event of a reader as "P<ProgressPos>", "E<ErrorNo>" or "F".
struct EventLog {
  std::vector<std::string> events;

  explicit EventLog(Trbfile& r) {
    r.OnProgress = [this, &r](TObject* sender) {
      EXPECT_EQ(sender, &r);
      events.push_back("P" + std::to_string(r.ProgressPos()));
    };
    r.OnRBError = [this, &r](TObject* sender) {
      EXPECT_EQ(sender, &r);
      events.push_back("E" + std::to_string(r.ErrorNo()));
    };
    r.OnFileChange = [this, &r](TObject* sender) {
      EXPECT_EQ(sender, &r);
      events.push_back("F");
    };
  }
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& e : events) n += e.rfind(prefix, 0) == 0;
    return n;
  }
};

// Letters (no "<", no zero byte) that differ from page to page, so a page
// out of place shows.
inline std::string Pattern(size_t n, size_t seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096 + seed) % 26);
  return s;
}

// Saves `writer`'s book as dir/name and returns its path.
inline std::string SaveBook(const TempDir& dir, const RbWriter& writer, const std::string& name = "book.rb") {
  const std::string path = dir / name;
  writer.Save(path);
  return path;
}

// A book saved as `path` in a temporary directory of its own and probed by
// `reader` (which accepts the EBF signature with `ebf`).
struct ProbedBook {
  TempDir dir;
  Trbfile reader;
  std::string path;
  explicit ProbedBook(const RbWriter& w, bool ebf = false) {
    path = SaveBook(dir, w);
    reader.SetEbf(ebf);
    reader.SetMaintainConsistancy(true);
    reader.SetFilename(path);
  }
};

}  // namespace quarvel::testsupport
