// SPDX-License-Identifier: MIT
#pragma once
// Names of files a writer makes, unique without regard to the case of ASCII
// letters (the container's names, a memory card's FAT), with a number put
// in where a name is taken: "map.png", "map-2.png", ... Each stem keeps its
// own count, so that naming stays linear however many names share a stem.

#include <cstddef>
#include <set>
#include <string>
#include <unordered_map>

namespace quarvel::book {

class UniqueNames {
 public:
  // `separator` comes before the number; a name without its extension is
  // kept to `maxStem` characters, the stem cut to make room for the number.
  explicit UniqueNames(std::string separator = "-", size_t maxStem = std::string::npos)
      : separator_(std::move(separator)), maxStem_(maxStem) {}

  // `stem` + `extension`, or, when a name given or reserved so far is the
  // same whatever the case, the stem with the separator and the least
  // number from 2 on that makes it free. Takes the name.
  std::string Take(const std::string& stem, const std::string& extension = {});
  // Marks `name` as taken.
  void Reserve(const std::string& name);
  bool Taken(const std::string& name) const;

 private:
  std::string separator_;
  size_t maxStem_;
  std::set<std::string> taken_;                  // lower case
  std::unordered_map<std::string, int> nextOf_;  // stem + extension, lower case -> the number to try next
};

}  // namespace quarvel::book
