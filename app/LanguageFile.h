// SPDX-License-Identifier: MIT
#pragma once
// The language file: every text the window shows or logs, addressed by line
// number. It carries no keys; a translation is a file with the same 37-line
// layout. Lines after the 37th were added later (the EPUB and Read controls): a file
// that stops at 37 still works, the window then uses built-in English for
// them. Lines are kept as the bytes they are (see base/Text.h).

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::app {

inline constexpr const char* kLanguageFileName = "language.txt";

// Lines of the layout that the window uses.
namespace langline {
inline constexpr int kSettingsBox = 2;
inline constexpr int kPathLabel = 4;
inline constexpr int kSkipOption = 6;
inline constexpr int kListOnlyOption = 8;
inline constexpr int kExtractButton = 10;
inline constexpr int kSiteLink = 12;
inline constexpr int kFirstUiText = 14;
inline constexpr int kLastUiText = 34;
// The extraction log's lines, within the UI texts.
inline constexpr int kLogHeading = 14;
inline constexpr int kLogBook = 15;  // before the book's path
inline constexpr int kLogIndexSkipped = 16;
inline constexpr int kLogIndexExtracted = 17;
inline constexpr int kLogListOnly = 18;
inline constexpr int kLogExtract = 19;
inline constexpr int kLogOutputDirectory = 20;  // before the output directory
inline constexpr int kLogReading = 21;
inline constexpr int kLogNotABook = 23;
inline constexpr int kLogRecognised = 24;
inline constexpr int kLogContents = 25;
inline constexpr int kLogEntryColumns = 26;
inline constexpr int kLogFirstEntryDone = 27;
inline constexpr int kLogExtracting = 28;  // before an entry's name
inline constexpr int kLogLength = 29;
inline constexpr int kLogType = 30;
inline constexpr int kTranslatorName = 36;
inline constexpr int kTranslatorAddress = 37;
inline constexpr int kConvertButton = 38;   // caption of the EPUB button
inline constexpr int kConvertHint = 39;     // its tool tip
inline constexpr int kConvertWritten = 40;  // log text before the EPUB's path
inline constexpr int kReadButton = 41;      // caption of the Read button
inline constexpr int kReadHint = 42;        // its tool tip
}  // namespace langline

class TLanguageFile {
 public:
  // The layout every translation has, and the lines added to it since.
  static constexpr int kLineCount = 37;
  static constexpr int kMaxLineCount = langline::kReadHint;

  // Line `n`, 1 .. kMaxLineCount; a line the file did not have is empty.
  // Raises EIndexError for any other n.
  const std::string& Line(int n) const;
  void SetLine(int n, std::string text);
  // Line `n`, or `fallback` when the file has no text there.
  std::string LineOr(int n, const std::string& fallback) const;

 private:
  std::array<std::string, kMaxLineCount> lines_;
};

// The UI text table: lines 14 .. 34, kept for the program's life and read by
// line number.
class TUiTextTable {
 public:
  static constexpr int kFirst = langline::kFirstUiText;
  static constexpr int kLast = langline::kLastUiText;

  TUiTextTable() = default;
  explicit TUiTextTable(const TLanguageFile& file);
  // The text of language line `line`, kFirst .. kLast; EIndexError otherwise.
  const std::string& operator[](int line) const;

 private:
  std::array<std::string, kLast - kFirst + 1> texts_;
};

// Reads the language file at `path`: lines end in LF, with or without a CR
// before it; lines past the 42nd are not read. Returns nullopt when the file
// cannot be opened (missing, unreadable, a directory). Raises EReadError when
// reading stops short of the file's size.
std::optional<TLanguageFile> LoadLanguageFile(const std::string& path);

// Where to look for the language file: `programDir`/language.txt, then each
// of `dataDirs`/language.txt. Returns the first that exists as a file, else
// the one beside the program (so that the caller reports it as missing).
std::string FindLanguageFile(const std::string& programDir, const std::vector<std::string>& dataDirs);

}  // namespace quarvel::app
