// SPDX-License-Identifier: MIT
#include "book/UniqueNames.h"

#include "base/Text.h"

namespace quarvel::book {

void UniqueNames::Reserve(const std::string& name) { taken_.insert(LowerAscii(name)); }

bool UniqueNames::Taken(const std::string& name) const { return taken_.count(LowerAscii(name)) > 0; }

std::string UniqueNames::Take(const std::string& wanted, const std::string& extension) {
  const std::string stem = wanted.substr(0, maxStem_);
  std::string name = stem + extension;
  if (Taken(name)) {
    // Every number below the one kept was taken when it was tried, and names
    // are never given back: the search goes on from there.
    int& k = nextOf_.try_emplace(LowerAscii(name), 2).first->second;
    do {
      const std::string suffix = separator_ + std::to_string(k++);
      const size_t room = maxStem_ == std::string::npos ? stem.size()
                          : maxStem_ > suffix.size()    ? maxStem_ - suffix.size()
                                                        : 0;
      name = stem.substr(0, room) + suffix + extension;
    } while (Taken(name));
  }
  Reserve(name);
  return name;
}

}  // namespace quarvel::book
