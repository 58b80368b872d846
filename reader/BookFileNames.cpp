// SPDX-License-Identifier: MIT
#include "reader/BookFileNames.h"

#include "base/Text.h"
#include "base/Utf8.h"

namespace quarvel {

namespace {

// The characters a book path ends in: ".rb".
constexpr size_t kBookSuffixChars = 3;

bool IsPathSeparator(char c) {
#ifdef _WIN32
  return IsNameSeparator(c);
#else
  return c == '/';
#endif
}

// Where the file name begins in `path`.
size_t NameStart(std::string_view path) {
  size_t start = path.size();
  while (start > 0 && !IsPathSeparator(path[start - 1])) --start;
  return start;
}

// True when the file name `name` ends in ".rb" (any case) and has a stem.
bool HasBookExtension(std::string_view name) {
  return name.size() > kBookExtension.size() &&
         LowerAscii(name.substr(name.size() - kBookExtension.size())) == kBookExtension;
}

}  // namespace

std::string OutputDirectory(const std::string& bookPath) {
  const size_t nameStart = NameStart(bookPath);
  // Counted in the file name only: a short name must not eat into the
  // directory that holds the book.
  const std::string stem = DropLastChars(std::string_view(bookPath).substr(nameStart), kBookSuffixChars);
  if (stem.empty() || stem == "." || stem == "..") return {};
  return bookPath.substr(0, nameStart) + stem;
}

std::string EpubPathFor(const std::string& bookPath) {
  const std::string_view name = std::string_view(bookPath).substr(NameStart(bookPath));
  if (HasBookExtension(name)) return bookPath.substr(0, bookPath.size() - kBookExtension.size()) + ".epub";
  return bookPath + ".epub";
}

std::string RbPathFor(const std::string& sourcePath) {
  const size_t nameStart = NameStart(sourcePath);
  const std::string_view name = std::string_view(sourcePath).substr(nameStart);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || HasBookExtension(name))
    return sourcePath + std::string(kBookExtension);
  return sourcePath.substr(0, nameStart + dot) + std::string(kBookExtension);
}

std::string TitleFromFileName(const std::string& bookPath) {
  const std::string_view name = std::string_view(bookPath).substr(NameStart(bookPath));
  if (HasBookExtension(name)) return std::string(name.substr(0, name.size() - kBookExtension.size()));
  return std::string(name);
}

}  // namespace quarvel
