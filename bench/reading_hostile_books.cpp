// SPDX-License-Identifier: MIT
// Writes the small books that once cost the reading window far more than
// their size, for bench/reading-hostile: pictures.rb (one 4800 x 4800
// picture, under the picture limit, that 900 entries name and the first
// page shows under each name) and pages.rb (one 8 MiB page that the table
// of contents names 900 times).
//
// Usage: quarvel_reading_hostile_books DIR

#include <QGuiApplication>
#include <cstdio>
#include <filesystem>

#include "tests/support/HostileReadingBooks.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quarvel_reading_hostile_books DIR\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  const std::filesystem::path dir = argv[1];
  quarvel::testsupport::AliasedPictureBook(4800, 900).Save(dir / "pictures.rb");
  quarvel::testsupport::AliasedPageBook(8 << 20, 900).Save(dir / "pages.rb");
  return 0;
}
