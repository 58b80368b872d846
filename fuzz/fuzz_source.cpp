// SPDX-License-Identifier: MIT
// The writer's reading side on hostile sources: the input read as an EPUB
// (a ZIP archive), as HTML and as text, each laid out as a whole book. No
// crash, no leak, no unbounded work; a source that cannot be used raises
// our own errors only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/Exceptions.h"
#include "rbwriter/BookWriter.h"
#include "readers/Sources.h"

namespace {

using namespace quarvel::rbwriter;
namespace readers = quarvel::readers;

void WriteFrom(const std::shared_ptr<quarvel::book::Book>& source) {
  WriteOptions options;
  options.generator = "fuzz";
  // Pictures are taken as they come: the layout's side of them is fuzzed,
  // decoding is Qt's.
  options.pictures = [](std::string_view bytes, bool, std::string& why) -> std::optional<std::string> {
    if (bytes.size() % 2) {
      why = "odd";
      return std::nullopt;
    }
    return std::string("PNG");
  };
  try {
    (void)WriteBook(*source, options);
  } catch (const quarvel::EQuarvelError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    WriteFrom(readers::ReadEpub(bytes, "f.epub"));
  } catch (const quarvel::EQuarvelError&) {
  }
  try {
    WriteFrom(
        readers::ReadHtml(bytes, "f.html", {}, [&](const std::string& path, int64_t) -> std::optional<std::string> {
          if (path.size() > 3) return bytes.substr(0, path.size() * 7);
          return std::nullopt;
        }));
  } catch (const quarvel::EQuarvelError&) {
  }
  try {
    WriteFrom(readers::ReadText(bytes, "f.txt"));
  } catch (const quarvel::EQuarvelError&) {
  }
  return 0;
}
