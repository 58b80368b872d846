// SPDX-License-Identifier: MIT
// Builds an RB book from a directory of source files and its manifest.
//
// Usage: quarvel-make-sample SRC_DIR OUT.rb
//
// SRC_DIR/manifest.txt lists the entries in book order, one per line:
//   compressed NAME    NAME's bytes in 4096-byte pages, each a zlib stream
//   stored NAME [TYPE] NAME's bytes as they are (type 0 unless given)
//   signature TEXT     the maker's signature in the header (4 bytes)
//   date Y M D         the header's creation date
// Blank lines and lines starting with '#' are ignored.

#include <fstream>
#include <iostream>
#include <sstream>

#include "testing/RbWriter.h"
#include "testing/TempDir.h"

int main(int argc, char** argv) {
  using namespace quarvel::testsupport;
  if (argc != 3) {
    std::cerr << "Usage: quarvel-make-sample SRC_DIR OUT.rb\n";
    return 2;
  }
  const std::filesystem::path src = argv[1];
  try {
    std::istringstream manifest(ReadFile(src / "manifest.txt"));
    RbWriter book;
    std::string line;
    while (std::getline(manifest, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string kind, name;
      fields >> kind;
      if (kind == "date") {
        int year = 0, month = 0, day = 0;
        if (!(fields >> year >> month >> day) || month < 1 || month > 12 || day < 1 || day > 31 || year < 0 ||
            year > 0xFFFF) {
          std::cerr << "quarvel-make-sample: not a date: '" << line << "'\n";
          return 1;
        }
        book.Date(year, month, day);
        continue;
      }
      int type = 0;
      fields >> name >> type;
      if (kind == "signature") {
        book.Signature(name);
        continue;
      }
      const std::string data = ReadFile(src / name);
      if (kind == "compressed") {
        book.Compressed(name, data);
      } else if (kind == "stored") {
        book.Stored(name, data, type);
      } else {
        std::cerr << "quarvel-make-sample: unknown kind '" << kind << "'\n";
        return 1;
      }
    }
    book.Save(argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "quarvel-make-sample: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
