// Any byte string taken as a book: probe it, then extract every entry into
// a fresh directory. Whatever the bytes, the reader ends with a result or one
// of our errors, and writes nothing outside the output directory.

#include <cstddef>
#include <cstdint>
#include <fstream>

#include "base/Exceptions.h"
#include "fuzz/FuzzSandbox.h"
#include "reader/rbfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static quarvel::fuzz::FuzzSandbox sandbox;
  sandbox.Reset();
  const auto book = sandbox.Work() / "book.rb";
  const auto out = sandbox.Work() / "out";
  std::ofstream(book, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::filesystem::create_directory(out);

  quarvel::Trbfile reader;
  reader.SetMaintainConsistancy(true);
  reader.SetEbf(size > 0 && (data[size - 1] & 1));
  try {
    reader.SetFilename(book.string());
  } catch (const quarvel::EQuarvelError&) {
  }
  for (int32_t i = 1; i <= reader.Nfiles(); ++i) {
    try {
      reader.ExtractFileTo(i, out.string());
    } catch (const quarvel::EQuarvelError&) {
    }
  }
  sandbox.Check({"book.rb", "out"});
  return 0;
}
