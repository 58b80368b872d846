// SPDX-License-Identifier: MIT
#include "reader/PathSafety.h"

#include "base/AtomicFile.h"
#include "base/Exceptions.h"
#include "base/Text.h"

namespace quarvel {

bool IsSafeRelativeName(std::string_view relative) {
  if (relative.empty() || IsNameSeparator(relative.front())) return false;
#ifdef _WIN32
  if (relative.size() >= 2 && relative[1] == ':') return false;
#endif
  std::string_view component;
  size_t start = 0;
  for (size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && !IsNameSeparator(relative[i])) continue;
    component = relative.substr(start, i - start);
    if (component == "..") return false;
    start = i + 1;
  }
  // `component` is now the last one.
  return !component.empty() && component != ".";
}

bool IsSafeFileName(std::string_view name) {
  return IsSafeRelativeName(name) && name.find_first_of("/\\") == std::string_view::npos && !IsTemporaryName(name);
}

std::string JoinInside(const std::string& dir, const std::string& relative) {
  if (dir.empty()) throw EUnsafePathError("no output directory given for \"" + relative + "\"");
  if (!IsSafeRelativeName(relative))
    throw EUnsafePathError("name \"" + relative + "\" would leave the directory \"" + dir + "\"");
  std::string joined = dir;
  if (!IsNameSeparator(joined.back())) joined += kPathSeparator;
  joined += relative;
  return joined;
}

}  // namespace quarvel
