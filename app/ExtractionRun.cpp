#include "app/ExtractionRun.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/TextEncoding.h"
#include "base/ByteString.h"
#include "base/Exceptions.h"

namespace quarvel::app {

namespace {

constexpr char LF = '\n';
constexpr std::string_view kRocketPublisher = "RocketPublisher";

std::string Rule(size_t n) { return std::string(n, '='); }

// "name (length 12, type 8)", as the listing shows an entry.
std::string EntryLine(const Trbfile& reader, int32_t i) {
  return LogText(reader.EntryName(i)) + " (length " + std::to_string(reader.EntryLength(i)) + ", type " +
         std::to_string(reader.EntryType(i)) + ")";
}

bool IsIndexFile(const std::string& name) {
  const std::string_view last5 = LastChars(name, 5);
  return last5 == ".hidx" || last5 == ".hkey";
}

void Run(Trbfile& reader, const TUiTextTable& t, const TRunOptions& options, const std::string& path,
         const std::string& outDir, TRunView& view) {
  auto text = [&t](int line) { return LogText(t[line]); };

  reader.SetFilename(path);
  view.SetEntryRange(reader.Nfiles());
  view.ShowProgress(true);

  view.ReplaceLog(text(14) + LF);
  view.AppendLog(Rule(16) + LF);
  view.AppendLog(text(15) + " " + LogText(path) + LF);
  view.AppendLog(text(options.SkipIndexFiles ? 16 : 17) + LF);
  view.AppendLog(text(options.ListOnly ? 18 : 19) + LF);
  view.AppendLog(text(20) + " " + LogText(outDir) + LF);
  view.AppendLog(Rule(33) + LF);
  view.AppendLog(text(21) + LF);
  view.AppendLog(Rule(22) + LF);

  if (!reader.RBFormat()) {
    view.AppendLog(LF + text(23));
    return;
  }

  view.AppendLog(LF + text(24));
  view.AppendLog(Rule(33) + LF);
  view.AppendLog(text(25) + LF);
  view.AppendLog(Rule(9));
  view.AppendLog(LF + text(26));
  view.AppendLog(LF + Rule(19));

  // A successful probe leaves at most the table's size; the bound keeps an
  // event handler that changed the book from walking off the table.
  const int32_t entries = std::min(reader.Nfiles(), rb::kMaxTocEntries);
  for (int32_t i = 1; i <= entries; ++i) view.AppendLog(LF + EntryLine(reader, i));

  for (int32_t i = 1; i <= entries; ++i) {
    view.SetEntryPosition(i);
    if (options.ListOnly) {
      view.AppendLog(LF + EntryLine(reader, i));
    } else {
      // Exists already on every entry but the first; that is no error.
      std::error_code ignored;
      std::filesystem::create_directory(outDir, ignored);
      const std::string& name = reader.EntryName(i);
      if (!(options.SkipIndexFiles && IsIndexFile(name))) {
        view.AppendLog(LF + text(28) + " " + LogText(name) + " (" + text(29) + " " +
                       std::to_string(reader.EntryLength(i)) + ", " + text(30) + " " +
                       std::to_string(reader.EntryType(i)) + ")");
        reader.ExtractFileTo(i, outDir);
      }
    }
    if (i == 1) {
      view.AppendLog(LF + text(27));
      view.AppendLog(LF + Rule(39));
    }
  }

  if (!options.ListOnly && StartsWith(reader.Generator(), kRocketPublisher))
    for (int32_t i = 1; i <= entries; ++i) reader.FixRPImages(i, true, false, outDir);
}

}  // namespace

std::string OutputDirectory(const std::string& path) { return DropLastChars(path, 3); }

void RunExtraction(Trbfile& reader, const TUiTextTable& texts, const TRunOptions& options,
                   const std::string& path, TRunView& view) {
  view.SetRunEnabled(false);
  const std::string outDir = OutputDirectory(path);
  try {
    Run(reader, texts, options, path, outDir, view);
  } catch (...) {
    view.SetRunEnabled(true);
    view.ShowProgress(false);
    throw;
  }
  view.SetRunEnabled(true);
  view.ShowProgress(false);
}

}  // namespace quarvel::app
