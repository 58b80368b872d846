// SPDX-License-Identifier: MIT
// quarvel-cli convert: RB books into EPUB files.

#include <filesystem>
#include <ostream>
#include <set>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "book/Encoding.h"
#include "book/Language.h"
#include "cli/BookCommand.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "epub/Convert.h"
#include "frontend/CoverModule.h"
#include "reader/BookFileNames.h"

namespace quarvel::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Where the EPUB of `book` goes: beside it, or under `output` as the options
// say. Raises NoOutputName when no output path fits.
std::string OutputFor(const FoundBook& book, const std::optional<std::string>& output, bool severalBooks) {
  if (!output) return EpubPathFor(book.path);
  std::error_code ec;
  if (!severalBooks && !fs::is_directory(*output, ec)) return *output;
  // Inside a directory searched, the book's place in it is kept.
  const std::string name = EpubPathFor(book.relative);
  if (name.empty() || fs::path(name).filename() == ".epub")
    throw EQuarvelError("no output file name can be made from this path", ErrorCause::NoOutputName,
                        ErrorSubject::Output);
  const fs::path target = fs::path(*output) / name;
  fs::create_directories(target.parent_path(), ec);
  return target.string();
}

}  // namespace

void CheckConvertOptions(const ConvertCommandOptions& options) {
  if (!options.encoding.empty()) book::CheckEncoding(options.encoding);
  if (!options.language.empty()) book::CheckLanguage(options.language);
}

int RunConvert(const ConvertCommandOptions& options, std::ostream& out, std::ostream& err) {
  const std::vector<FoundBook> books = FindBooks(options.books.paths, options.books.recursive);
  const bool several = books.size() > 1 || options.books.recursive;
  const std::optional<std::string>& output = options.output;
  if (output && several) {
    std::error_code ec;
    fs::create_directories(*output, ec);
    if (ec || !fs::is_directory(*output, ec)) {
      const EQuarvelError error("cannot create the output directory " + Quoted(*output), ErrorCause::CannotCreate,
                                ErrorSubject::Output);
      err << "quarvel-cli: " << frontend::CommandReason(error) << "\n";
      return kExitFailure;
    }
  }
  // Every book's target, decided before any is written: two books never
  // write the same file.
  std::vector<std::string> targets(books.size()), planErrors(books.size());
  std::set<std::string> taken;
  for (size_t i = 0; i < books.size(); ++i) {
    if (!books[i].error.empty()) continue;
    try {
      targets[i] = OutputFor(books[i], output, several);
    } catch (const EQuarvelError& e) {
      planErrors[i] = frontend::CommandReason(e);
      continue;
    }
    std::error_code ec;
    const std::string key = fs::weakly_canonical(targets[i], ec).string();
    if (!taken.insert(ec ? targets[i] : key).second)
      planErrors[i] = frontend::CommandReason(
          EQuarvelError("its EPUB " + Quoted(targets[i]) + " would replace the one of a book before it",
                        ErrorCause::OutputTaken, ErrorSubject::Output));
  }
  // A book without a picture for its cover gets one drawn, as its thumbnail
  // is; the module that draws it is made ready here, on the main thread.
  std::string noDrawing;
  const CoverDrawer drawer =
      options.noCover ? CoverDrawer() : ModuleCoverDrawer(CoverModulePath(ProgramPlace::Libexec), noDrawing);
  BookRunSetup setup;
  setup.writesFiles = true;
  setup.threads = BookRunSetup::Threads::InBook;
  return RunBooks(
      options.books, books, setup,
      [&](size_t i, const FoundBook& found, const auto& pool, const auto& progress, BookResult& result) {
        if (!planErrors[i].empty()) {
          result.error = planErrors[i];
          return;
        }
        epub::ConvertOptions settings;
        settings.encoding = options.encoding;
        settings.language = options.language;
        settings.force = options.force;
        if (drawer)
          settings.drawCover = drawer;
        else if (!options.noCover)
          settings.drawCover = [&](const std::string&, const std::string&) {
            settings.onWarning("the book has no cover picture, and none is drawn: " + noDrawing);
            return std::string();
          };
        settings.pool = pool;
        json warnings = json::array();
        settings.onWarning = [&](const std::string& warning) {
          if (options.books.json)
            warnings.push_back(Text(warning));
          else
            result.notes.push_back("warning: " + Shown(warning));
        };
        try {
          // Opened once; a book that cannot be read is said in the words of
          // every command.
          const BookIndex book = OpenBookIndex(found.path);
          epub::ConvertBook(book.SharedFile(), targets[i], settings);
        } catch (...) {
          result.error = frontend::CurrentCommandReason({.force = true});
          return;
        }
        progress(1.0);
        std::error_code ec;
        const auto size = fs::file_size(targets[i], ec);
        result.bytes = ec ? 0 : static_cast<int64_t>(size);
        if (options.books.json)
          result.json = {{"epub", Text(targets[i])}, {"bytes", result.bytes}, {"warnings", std::move(warnings)}};
        else if (!options.books.quiet)
          result.text = Shown(found.path) + " -> " + Shown(targets[i]) + "\n";
      },
      out, err);
}

}  // namespace quarvel::cli
