// SPDX-License-Identifier: MIT
#include "app/LanguageFile.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/Exceptions.h"
#include "base/FileStream.h"

namespace quarvel::app {

namespace {

// Reads a plain text file into a fixed array of numbered lines and hands them out with range
// checks. FindLanguageFile only picks a path; LoadLanguageFile opens one and fills a TLanguageFile
// through SetLine, splitting at line feeds. A TUiTextTable copies its own span of lines, so it
// does not depend on that object afterwards. Callers count lines from 1 while the arrays count
// from 0, so an offset is subtracted before indexing.
constexpr size_t kReadBlock = 4096;

}  // namespace

const std::string& TLanguageFile::Line(int n) const {
  if (n < 1 || n > kMaxLineCount)
    throw EIndexError("language line " + std::to_string(n) + " is outside 1 .. " + std::to_string(kMaxLineCount));
  return lines_[static_cast<size_t>(n - 1)];
}

void TLanguageFile::SetLine(int n, std::string text) {
  Line(n);  // range check
  lines_[static_cast<size_t>(n - 1)] = std::move(text);
}

std::string TLanguageFile::LineOr(int n, const std::string& fallback) const {
  const std::string& line = Line(n);
  return line.empty() ? fallback : line;
}

TUiTextTable::TUiTextTable(const TLanguageFile& file) {
  for (int line = kFirst; line <= kLast; ++line) texts_[static_cast<size_t>(line - kFirst)] = file.Line(line);
}

const std::string& TUiTextTable::operator[](int line) const {
  if (line < kFirst || line > kLast)
    throw EIndexError("UI text line " + std::to_string(line) + " is outside " + std::to_string(kFirst) + " .. " +
                      std::to_string(kLast));
  return texts_[static_cast<size_t>(line - kFirst)];
}

std::optional<TLanguageFile> LoadLanguageFile(const std::string& path) {
  std::optional<FileStream> in;
  try {
    in.emplace(path, FileStream::Mode::OpenRead);
  } catch (const EFOpenError&) {
    return std::nullopt;
  }
  TLanguageFile file;
  int line = 1;
  // Lives outside the read loop, so a line cut by a block's end goes on growing with the next
  // block, and a CR and LF split between two blocks still pair up.
  std::string current;
  std::vector<char> block(kReadBlock);
  int64_t remaining = in->Size();
  // Stops at the last line feed it needs: a long tail (or a huge file given
  // by mistake) is never read.
  while (remaining > 0 && line <= TLanguageFile::kMaxLineCount) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kReadBlock));
    const size_t got = in->Read(block.data(), want);
    if (got == 0) throw EReadError("read error in language file \"" + path + "\"");
    for (size_t i = 0; i < got && line <= TLanguageFile::kMaxLineCount; ++i) {
      if (block[i] != '\n') {
        current += block[i];
        continue;
      }
      if (!current.empty() && current.back() == '\r') current.pop_back();
      file.SetLine(line++, std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before the next line.
      current.clear();
    }
    remaining -= static_cast<int64_t>(got);
  }
  // A last line without its line feed still counts.
  if (line <= TLanguageFile::kMaxLineCount && !current.empty()) {
    if (current.back() == '\r') current.pop_back();
    file.SetLine(line, std::move(current));
  }
  return file;
}

std::string FindLanguageFile(const std::string& programDir, const std::vector<std::string>& dataDirs) {
  namespace fs = std::filesystem;
  const std::string beside = (fs::path(programDir) / kLanguageFileName).string();
  std::error_code ec;
  // With the error_code overload, a path that cannot be examined counts as no file instead of
  // throwing.
  if (fs::is_regular_file(beside, ec)) return beside;
  for (const std::string& dir : dataDirs) {
    const std::string candidate = (fs::path(dir) / kLanguageFileName).string();
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return beside;
}

}  // namespace quarvel::app
