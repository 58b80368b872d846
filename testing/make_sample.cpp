// Builds an RB book from a directory of source files and its manifest.
//
// Usage: quarvel-make-sample SRC_DIR OUT.rb
//
// SRC_DIR/manifest.txt lists the entries in book order, one per line:
//   compressed NAME    NAME's bytes in 4096-byte pages, each a zlib stream
//   stored NAME [TYPE] NAME's bytes as they are (type 0 unless given)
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
      int type = 0;
      fields >> kind >> name >> type;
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
