// SPDX-License-Identifier: MIT
// Writes a library of generated books for the search figures
// (bench/library-search) and for looking at the library window: COUNT books
// in folders of a hundred, each of a few chapters of words from a fixed
// vocabulary (some with accents, in Windows-1252), a title, an author and a
// word of its own, "bookNNNNN", so that a search can aim at one book.
//
// Usage: quarvel-make-library OUT_DIR COUNT [WORDS_PER_BOOK]

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "testing/RbWriter.h"

namespace {

using quarvel::testsupport::RbWriter;

constexpr int kChapters = 4;
constexpr int kBooksPerFolder = 100;
constexpr int kDefaultWords = 2000;

// The same numbers on every run.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

 private:
  uint64_t state_;
};

// Words of two to four syllables, and a few with accents as Windows-1252.
std::vector<std::string> Vocabulary() {
  const char* syllables[] = {"ka", "lo", "mi", "ne", "ra", "su", "te", "vo", "di", "an",
                             "el", "or", "ul", "pa", "ri", "so", "ta", "ve", "bo", "ge"};
  Random random(7);
  std::vector<std::string> words = {"caf\xE9",
                                    "cr\xE8me",
                                    "na\xEFve",
                                    "fa\xE7"
                                    "ade",
                                    "\xE9t\xE9",
                                    "ma\xF1"
                                    "ana"};
  while (words.size() < 3000) {
    std::string w;
    const size_t n = 2 + random.Below(3);
    for (size_t i = 0; i < n; ++i) w += syllables[random.Below(std::size(syllables))];
    words.push_back(w);
  }
  return words;
}

std::string Capital(std::string w) {
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: quarvel-make-library OUT_DIR COUNT [WORDS_PER_BOOK]\n";
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const int count = std::stoi(argv[2]);
  const int words = argc == 4 ? std::stoi(argv[3]) : kDefaultWords;
  const std::vector<std::string> vocabulary = Vocabulary();
  for (int b = 0; b < count; ++b) {
    Random random(static_cast<uint64_t>(b) + 1000);
    char id[16];
    std::snprintf(id, sizeof id, "%05d", b);
    const std::string title = Capital(vocabulary[random.Below(vocabulary.size())]) + " " +
                              Capital(vocabulary[random.Below(vocabulary.size())]);
    const std::string author =
        Capital(vocabulary[6 + random.Below(200)]) + " " + Capital(vocabulary[6 + random.Below(200)]);
    RbWriter book;
    book.Info("TITLE=" + title + "\nAUTHOR=" + author + "\nGENRE=Fiction\nBODY=c1.html\n");
    book.Date(1999 + b % 3, 1 + b % 12, 1 + b % 28);
    for (int c = 1; c <= kChapters; ++c) {
      std::string page = "<HTML><HEAD><TITLE>Chapter " + std::to_string(c) + "</TITLE></HEAD><BODY><H2>Chapter " +
                         std::to_string(c) + "</H2>\n<P>";
      if (c == 2) page += "book" + std::string(id) + " ";
      for (int w = 0; w < words / kChapters; ++w) {
        page += vocabulary[random.Below(vocabulary.size())];
        page += (w % 60 == 59) ? "</P>\n<P>" : " ";
      }
      page += "</P></BODY></HTML>\n";
      book.Compressed("c" + std::to_string(c) + ".html", page);
    }
    const std::filesystem::path dir = out / std::to_string(b / kBooksPerFolder);
    std::filesystem::create_directories(dir);
    book.Save(dir / ("book-" + std::string(id) + ".rb"));
  }
  return 0;
}
