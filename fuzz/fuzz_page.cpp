// SPDX-License-Identifier: MIT
// Any bytes taken as one compressed page (the first two bytes give how many
// bytes the page must hold, 1 .. 4096): a page decoded in memory, with or
// without libdeflate, must be exactly what the zlib stream path writes, and
// must be decoded whenever that path succeeds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "fuzz/FuzzSandbox.h"
#include "reader/detail/PageDecoder.h"
#include "reader/detail/PageInflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quarvel::fuzz::FuzzSandbox sandbox;
  if (size < 2) return 0;
  const size_t want = 1 + (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8) % 4096;
  const unsigned char* page = data + 2;
  const size_t pageSize = size - 2;
  sandbox.Reset();
  const auto path = sandbox.Work() / "page";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(page), static_cast<std::streamsize>(pageSize));

  std::optional<std::string> expected;
  {
    quarvel::FileStream book(path.string(), quarvel::FileStream::Mode::OpenRead);
    std::string out(want, '\0');
    try {
      quarvel::PageInflater inflater;
      if (inflater.Inflate(book, 0, static_cast<int64_t>(pageSize), reinterpret_cast<unsigned char*>(out.data()), want)
              .size == want)
        expected = out;
    } catch (const quarvel::EQuarvelError&) {
    }
  }
  for (bool useLibdeflate : {true, false}) {
    quarvel::PageDecoder decoder(useLibdeflate);
    std::string out(want, '\0');
    const bool decoded = decoder.Decode(page, pageSize, reinterpret_cast<unsigned char*>(out.data()), want);
    if (decoded != expected.has_value() || (decoded && out != *expected)) std::abort();
  }
  sandbox.Check({"page"});
  return 0;
}
