// SPDX-License-Identifier: MIT
// quarvel-cli create: RB books from EPUB, HTML and text sources; and
// quarvel-cli meta: a book's information record shown or changed in place.

#include <filesystem>
#include <ostream>
#include <set>

#include "base/AtomicFile.h"
#include "base/Exceptions.h"
#include "cli/BookCommand.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/MakeBook.h"
#include "rbwriter/CodePage.h"
#include "rbwriter/InfoEdit.h"
#include "reader/BookFileNames.h"

namespace quarvel::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

}  // namespace

void CheckCreateOptions(const CreateOptions& options) {
  CheckBookEncoding(options.encoding);
  if (options.output && options.sources.paths.size() > 1) throw EUsageError("-o names the book of one source only");
}

int RunCreate(const CreateOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<FoundBook> sources;
  for (const std::string& path : options.sources.paths)
    sources.push_back({path, fs::path(path).filename().string(), {}});
  // Every book's file, decided before any is written: two sources never
  // write the same book, and none writes over a source.
  std::vector<std::string> targets(sources.size()), planErrors(sources.size());
  std::set<std::string> taken;
  for (size_t i = 0; i < sources.size(); ++i) {
    targets[i] = options.output ? *options.output : RbPathFor(sources[i].path);
    std::error_code ec;
    const std::string key = fs::weakly_canonical(targets[i], ec).string();
    const std::string sourceKey = fs::weakly_canonical(sources[i].path, ec).string();
    if (key == sourceKey)
      planErrors[i] = frontend::CommandReason(
          EQuarvelError("the book would replace its own source", ErrorCause::OutputIsInput, ErrorSubject::Output));
    else if (!taken.insert(key).second)
      planErrors[i] = frontend::CommandReason(
          EQuarvelError("its book " + Quoted(targets[i]) + " would replace the one of a source before it",
                        ErrorCause::OutputTaken, ErrorSubject::Output));
    else if (!options.force && fs::symlink_status(targets[i], ec).type() != fs::file_type::not_found)
      planErrors[i] = frontend::CommandReason(EFileExistsError(targets[i]), {.force = true});
  }
  const rb::HeaderDate today = DateOfMaking();
  BookRunSetup setup;
  setup.writesFiles = true;
  return RunBooks(
      options.sources, sources, setup,
      [&](size_t i, const FoundBook& found, const auto&, const auto& progress, BookResult& result) {
        if (!planErrors[i].empty()) {
          result.error = planErrors[i];
          return;
        }
        json warnings = json::array();
        auto warn = [&](const std::string& warning) {
          if (options.sources.json)
            warnings.push_back(Text(warning));
          else
            result.notes.push_back("warning: " + Shown(warning));
        };
        MadeBook book;
        try {
          BookMaking making;
          making.title = options.title;
          making.author = options.author;
          making.encoding = options.encoding;
          making.inputEncoding = options.inputEncoding;
          making.blackAndWhite = options.blackAndWhite;
          making.fallbackDate = today;
          book = MakeBookFromSource(found.path, making, progress);
          WriteFileAtomically(targets[i], book.bytes, options.force);
        } catch (...) {
          result.error = frontend::CurrentCommandReason({.force = true});
          return;
        }
        for (const std::string& w : book.warnings) warn(w);
        progress(1.0);
        result.bytes = static_cast<int64_t>(book.bytes.size());
        if (options.sources.json)
          result.json = {{"rb", Text(targets[i])},
                         {"bytes", result.bytes},
                         {"pages", book.pages},
                         {"pictures", book.pictures},
                         {"changed_characters", book.changedCharacters},
                         {"warnings", std::move(warnings)}};
        else if (!options.sources.quiet)
          result.text = Shown(found.path) + " -> " + Shown(targets[i]) + "\n";
      },
      out, err);
}

void CheckMetaOptions(const MetaOptions& options) {
  for (const std::string& item : options.set) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos) throw EUsageError("--set takes KEY=VALUE, not '" + item + "'");
    if (!rbwriter::IsInfoKey(item.substr(0, eq)))
      throw EUsageError("a key is made of upper-case letters, digits and '_': '" + item.substr(0, eq) + "'");
    if (!rbwriter::IsInfoValue(item.substr(eq + 1))) throw EUsageError("a value holds no line end");
  }
  for (const std::string& key : options.unset)
    if (!rbwriter::IsInfoKey(key))
      throw EUsageError("a key is made of upper-case letters, digits and '_': '" + key + "'");
}

int RunMeta(const MetaOptions& options, std::ostream& out, std::ostream& err) {
  try {
    AboutBook(options.book, [&] {
      const BookIndex book = OpenBookIndex(options.book);
      const bool changing = !options.set.empty() || !options.unset.empty();
      if (changing) {
        bool encrypted = false;
        for (const rb::TocEntry& e : book.Entries()) encrypted = encrypted || e.Kind() == rb::EntryKind::Encrypted;
        if (encrypted && !options.force)
          throw EQuarvelError(
              "the book has encrypted entries, which its device may check against the information record",
              ErrorCause::Encrypted, ErrorSubject::Book);
        rbwriter::InfoChanges changes;
        for (const std::string& item : options.set) {
          const size_t eq = item.find('=');
          changes.set.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        }
        changes.unset = options.unset;
        const std::string edited = rbwriter::EditedBook(book, changes);
        WriteFileAtomically(options.book, edited, true);
      }
      // What the record says now.
      const BookIndex now = changing ? OpenBookIndex(options.book) : book;
      const std::vector<std::string> lines = rbwriter::InfoRecordLines(now);
      if (options.json) {
        json info = json::object();
        for (const std::string& line : lines) {
          const size_t eq = line.find('=');
          if (eq != std::string::npos) info[Text(line.substr(0, eq))] = Text(line.substr(eq + 1));
        }
        out << json{{"book", Text(options.book)}, {"info", std::move(info)}}.dump(2) << "\n";
      } else {
        for (const std::string& line : lines) out << Shown(line) << "\n";
      }
    });
    CheckOutput(out);
  } catch (...) {
    err << "quarvel-cli: " << frontend::CurrentCommandFailure({.force = true}) << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace quarvel::cli
