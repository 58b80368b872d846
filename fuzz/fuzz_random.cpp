// SPDX-License-Identifier: MIT
// Any byte string taken as a book, read in place: every entry opened for
// random access and read whole (up to a budget for the input), from its
// middle and at its end, its excerpt
// taken at the same places, and its exact bytes read as quarvel-cli cat
// reads them. Whatever the bytes, each call ends with a result or one of our
// errors; nothing is written at all.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "base/Exceptions.h"
#include "fuzz/FuzzSandbox.h"
#include "reader/EntryContent.h"
#include "reader/rbfile.h"

namespace {

// The most this harness reads of whole entries for one input.
constexpr int64_t kWholeReadBudget = 16 << 20;

template <typename F>
void Try(F&& f) {
  try {
    f();
  } catch (const quarvel::EQuarvelError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quarvel::fuzz::FuzzSandbox sandbox;
  sandbox.Reset();
  const auto book = sandbox.Work() / "book.rb";
  std::ofstream(book, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  quarvel::Trbfile reader;
  reader.SetMaintainConsistancy(true);
  reader.SetSequentialRead(size > 0 && (data[0] & 1));
  Try([&] { reader.SetFilename(book.string()); });
  const int32_t entries = std::min(reader.Nfiles(), 1000);
  int64_t budget = kWholeReadBudget;
  for (int32_t i = 1; i <= entries; ++i) {
    Try([&] { reader.FOpen(i); });
    const int32_t len = reader.LenOpen();
    for (const int32_t pos : {0, len / 2, len - 10, len}) {
      (void)reader.FRead(pos, 5000);
      Try([&] { reader.ExtractOffset(i, pos); });
    }
    // Whole entries only while they stay within a budget: entries may all
    // share one large entry, and reading each whole is this harness's
    // choice, not the reader's.
    if (static_cast<int64_t>(len) <= budget) {
      budget -= len;
      (void)reader.FRead(0, len);
    }
    Try([&] {
      quarvel::EntryContent content(
          book.string(), {reader.EntryName(i), reader.EntryLength(i), reader.EntryOffset(i), reader.EntryType(i)});
      const int64_t n = content.Size();
      for (const int64_t pos : {int64_t{0}, n / 2, n}) content.Read(pos, 10000, [](const char*, size_t) {});
    });
  }
  reader.FClose();
  sandbox.Check({"book.rb"});
  return 0;
}
