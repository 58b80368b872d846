// SPDX-License-Identifier: MIT
// quarvel-cli create: RB books from EPUB, HTML and text sources; and
// quarvel-cli meta: a book's information record shown or changed in place.

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>

#include "base/AtomicFile.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "base/Utf8.h"
#include "book/Encoding.h"
#include "cli/BookCommand.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "cli/MakeBook.h"
#include "rbwriter/CodePage.h"
#include "rbwriter/InfoEdit.h"
#include "rbwriter/RecordChange.h"
#include "reader/BookFileNames.h"
#include "reader/CheckBook.h"
#include "reader/InfoRecord.h"
#include "readers/RbBook.h"

namespace quarvel::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

}  // namespace

// Checking the code page name here lets MakeBookFromSource dereference CodePageNamed untested
// later on. With -o, a second path is refused because both books would get the one name; a single
// path or an empty list passes.
void CheckCreateOptions(const CreateOptions& options) {
  CheckBookEncoding(options.encoding);
  if (options.output && options.sources.paths.size() > 1) throw EUsageError("-o names the book of one source only");
}

// Works in two passes: the loop settles a target or a refusal for each source in turn, then
// RunBooks calls the lambda, which makes the books. The index i ties sources, targets and
// planErrors together, so the three must keep the same length and order.
int RunCreate(const CreateOptions& options, std::ostream& out, std::ostream& err) {
  std::vector<FoundBook> sources;
  for (const std::string& path : options.sources.paths)
    sources.push_back({path, fs::path(path).filename().string(), {}});
  // Every book's file, decided before any is written: two sources never
  // write the same book, and none writes over a source.
  std::vector<std::string> targets(sources.size()), planErrors(sources.size());
  std::set<std::string> taken;
  // The order of the tests matters. A name is entered in `taken` before the test for an existing
  // file, so a source refused for that reason still holds its name, and a later source with the
  // same target is told that the name is taken.
  for (size_t i = 0; i < sources.size(); ++i) {
    targets[i] = options.output ? *options.output : RbPathFor(sources[i].path);
    std::error_code ec;
    // Comparing resolved paths catches different spellings of one file: with d/x in place,
    // d/x/../a.rb and d/a.rb give the same key. The weak form also takes a book that does not
    // exist yet, and passing `ec` keeps a failed lookup from throwing.
    const std::string key = fs::weakly_canonical(targets[i], ec).string();
    const std::string sourceKey = fs::weakly_canonical(sources[i].path, ec).string();
    // An empty planErrors[i] means the source may go ahead. In the last test symlink_status looks
    // at the name itself, not at what it points to, so a dangling link counts as an existing file
    // and needs --force as well.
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
  // Read once for the whole run, so books that fall back on it share one date even when the run
  // passes midnight.
  const rb::HeaderDate today = DateOfMaking();
  BookRunSetup setup;
  setup.writesFiles = true;
  setup.threads = BookRunSetup::Threads::InBook;  // the book writer's pool
  return RunBooks(
      options.sources, sources, setup,
      [&](size_t i, const FoundBook& found, const auto& pool, const auto& progress, BookResult& result) {
        // A refusal from the plan is handed over as this book's own result, before its source is
        // read; the other sources carry on.
        if (!planErrors[i].empty()) {
          result.error = planErrors[i];
          return;
        }
        json warnings = json::array();
        // A warning goes to one place only: into the JSON array, which becomes part of the book's
        // object below, or into the notes as a line of text.
        auto warn = [&](const std::string& warning) {
          if (options.sources.json)
            warnings.push_back(Text(warning));
          else
            result.notes.push_back("warning: " + Shown(warning));
        };
        MadeBook book;
        // Making and writing share one handler, so the size, the counts and the "->" line below
        // are filled in only for a book that reached its file. The handler passes no exception on,
        // so the reason has to be asked for while it is still being handled.
        try {
          BookMaking making;
          making.title = options.title;
          making.author = options.author;
          making.encoding = options.encoding;
          making.inputEncoding = options.inputEncoding;
          making.blackAndWhite = options.blackAndWhite;
          making.fallbackDate = today;
          making.pool = pool;
          book = MakeBookFromSource(found.path, making, progress);
          // Temporaries a killed run left beside the book go with it.
          WriteFileAtomically(targets[i], book.bytes, options.force, /*removeLeftovers=*/true);
        } catch (...) {
          result.error = frontend::CurrentCommandReason({.force = true});
          return;
        }
        for (const std::string& w : book.warnings) warn(w);
        // MakeBookFromSource stops at 0.9; the last step is reported here, once the file has been
        // written.
        progress(1.0);
        result.bytes = static_cast<int64_t>(book.bytes.size());
        // --quiet drops only the "->" line: the warnings are already in the notes by now, and with
        // JSON it has no effect here.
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

namespace {

// The change the options ask for; a --set without "=" is a usage error.
rbwriter::RecordEdit EditOf(const MetaOptions& options) {
  // Called from both CheckMetaOptions and RunMeta, so what is checked and what is carried out are
  // read from the options in the same way.
  rbwriter::RecordEdit edit;
  for (const std::string& item : options.set) {
    // Only the first "=" divides the item: KEY=a=b sets KEY to "a=b", and KEY= sets it to an empty
    // value.
    const size_t eq = item.find('=');
    if (eq == std::string::npos) throw EUsageError("--set takes KEY=VALUE, not '" + item + "'");
    edit.changes.set.emplace_back(item.substr(0, eq), item.substr(eq + 1));
  }
  edit.changes.unset = options.unset;
  edit.encoding = options.encoding;
  edit.force = options.force;
  return edit;
}

// The record's lines as text, decoded in its encoding, for a terminal or
// for JSON.
void PrintRecord(const MetaOptions& options, const rbwriter::StoredRecord& record, std::ostream& out,
                 std::ostream& err) {
  std::vector<std::string> warnings;
  if (record.changedCharacters > 0)
    warnings.push_back(frontend::ChangedCharactersText(record.changedCharacters, LowerAscii(record.encoding)));
  book::Decoder decoder(record.encoding);
  if (options.json) {
    json info = json::object(), notes = json::array();
    // A line without "=" has no place in the object and is left out, though the plain listing
    // prints it. If a key comes twice, the later value replaces the earlier one.
    for (const std::string& line : record.lines) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) info[Text(line.substr(0, eq))] = decoder.Decode(line.substr(eq + 1));
    }
    for (const std::string& w : warnings) notes.push_back(Text(w));
    out << EscapeJsonControls(json{
               {"book", Text(options.book)},
               {"info", std::move(info)},
               {"encoding", LowerAscii(record.encoding)},
               {"warnings",
                std::move(notes)}}.dump(2))
        << "\n";
  } else {
    // Warnings go to the error stream, so that standard output holds the record's lines and
    // nothing else.
    for (const std::string& w : warnings)
      err << "quarvel-cli: " << Shown(options.book) << ": warning: " << Shown(w) << "\n";
    for (const std::string& line : record.lines) out << Shown(decoder.Decode(line)) << "\n";
  }
  CheckOutput(out);
}

// What gets past meta's refusals.
constexpr frontend::Remedies kMetaRemedies{.force = true, .forceChange = true, .encoding = true};

}  // namespace

// EditOf comes first, so a --set without "=" is refused before any key is looked at.
void CheckMetaOptions(const MetaOptions& options) {
  const rbwriter::RecordEdit edit = EditOf(options);
  // The keys the devices need, refused with the option that gets past it.
  const auto needed = [&](const std::string& key) {
    // A key the table does not know yields null and counts as not needed; --force switches the
    // test off for every key. Values are trimmed before the test below, so one made of blanks is
    // refused like an empty one.
    const RecordKey* k = FindRecordKey(key);
    return !options.force && k != nullptr && k->needed;
  };
  for (const auto& [key, value] : edit.changes.set)
    if (needed(key) && Trim(value).empty())
      throw EUsageError("the devices need " + key + " to open a book, so it may not be empty; --force empties it");
  for (const std::string& key : edit.changes.unset)
    if (needed(key)) throw EUsageError("the devices need " + key + " to open a book; --force removes it all the same");
  rbwriter::CheckRecordEdit(edit);
}

int RunMeta(const MetaOptions& options, std::ostream& out, std::ostream& err) {
  try {
    AboutBook(options.book, [&] {
      // An --encoding or --force without any --set or --unset still only reads: the choice rests
      // on the two lists alone. After a change the record that ChangeRecord returns is printed, in
      // the same form as a plain reading.
      const rbwriter::RecordEdit edit = EditOf(options);
      if (edit.changes.set.empty() && edit.changes.unset.empty())
        PrintRecord(options, rbwriter::ReadRecord(OpenBookIndex(options.book), options.encoding), out, err);
      else
        PrintRecord(options, rbwriter::ChangeRecord(options.book, edit), out, err);
    });
    return kExitOk;
  } catch (const EQuarvelError& e) {
    // A page the book lacks, named by an option, is the caller's to mend.
    err << "quarvel-cli: " << frontend::CurrentCommandFailure(kMetaRemedies) << "\n";
    // Only an error about an option gives the usage status; any other failure, here or in the
    // handler below, gives the general one.
    return e.Subject() == ErrorSubject::Option ? kExitUsage : kExitFailure;
  } catch (...) {
    err << "quarvel-cli: " << frontend::CurrentCommandFailure(kMetaRemedies) << "\n";
    return kExitFailure;
  }
}

}  // namespace quarvel::cli
