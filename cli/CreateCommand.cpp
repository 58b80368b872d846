// SPDX-License-Identifier: MIT
// quarvel-cli create: RB books from EPUB, HTML and text sources; and
// quarvel-cli meta: a book's information record shown or changed in place.

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <set>

#include "base/AtomicFile.h"
#include "base/Exceptions.h"
#include "base/FileOps.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "base/Utf8.h"
#include "book/Encoding.h"
#include "cli/BookCommand.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "frontend/Config.h"
#include "rbwriter/BookWriter.h"
#include "rbwriter/InfoEdit.h"
#include "rbwriter/PictureModule.h"
#include "rbwriter/SourceBook.h"
#include "reader/BookFileNames.h"
#include "reader/CheckBook.h"
#include "reader/InfoRecord.h"
#include "readers/RbBook.h"

namespace quarvel::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The writer's pictures, from the module installed beside the program,
// loaded when a book first has one.
const rbwriter::PictureConverter& Pictures() {
  static const rbwriter::PictureConverter converter = rbwriter::ModulePictureConverter(
      ProgramDirectory() + "/" + config::kModuleDirFromProgram + "/" + rbwriter::kPictureModuleName);
  return converter;
}

// The day a book is made on when its source names none: SOURCE_DATE_EPOCH
// when set (reproducible builds of books), else today, in UTC.
rb::HeaderDate DateOfMaking() {
  time_t now = time(nullptr);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    const long long value = std::strtoll(epoch, &end, 10);
    if (end != nullptr && *end == '\0' && value >= 0) now = static_cast<time_t>(value);
  }
  tm day{};
  gmtime_r(&now, &day);
  return {day.tm_year + 1900, day.tm_mon + 1, day.tm_mday};
}

}  // namespace

void CheckCreateOptions(const CreateOptions& options) {
  if (!options.encoding.empty() && !rbwriter::CodePageNamed(options.encoding))
    throw UsageError("the devices read windows-1252, windows-1251 or iso-8859-1, not '" + options.encoding + "'");
  if (options.output && options.sources.paths.size() > 1) throw UsageError("-o names the book of one source only");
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
      planErrors[i] = "the book would replace its own source";
    else if (!taken.insert(key).second)
      planErrors[i] = "its book " + Quoted(targets[i]) + " would replace the one of a source before it";
    else if (!options.force && fs::symlink_status(targets[i], ec).type() != fs::file_type::not_found)
      planErrors[i] = Quoted(targets[i]) + " exists; --force replaces it";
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
        rbwriter::WrittenBook book;
        try {
          rbwriter::SourceOptions sourceOptions;
          sourceOptions.inputEncoding = options.inputEncoding;
          const rbwriter::SourceBook source = rbwriter::ReadSource(found.path, sourceOptions);
          progress(0.3);
          rbwriter::WriteOptions settings;
          settings.title = options.title;
          settings.author = options.author;
          if (!options.encoding.empty()) settings.codePage = *rbwriter::CodePageNamed(options.encoding);
          settings.blackAndWhite = options.blackAndWhite;
          settings.generator = std::string(config::kProductName) + " " + config::kProjectVersion;
          settings.fallbackDate = today;
          settings.pictures = Pictures();
          book = rbwriter::WriteBook(source, settings);
          progress(0.9);
          // Temporaries a killed run left beside the book go with it.
          WriteFileAtomically(targets[i], book.bytes, options.force, /*removeLeftovers=*/true);
        } catch (const EFileExistsError&) {
          result.error = Quoted(targets[i]) + " exists; --force replaces it";
          return;
        } catch (...) {
          result.error = PlainReason();
          return;
        }
        for (const std::string& w : book.warnings) warn(w);
        if (book.changedCharacters > 0)
          warn(frontend::ChangedCharactersText(
              book.changedCharacters,
              rbwriter::CodePageName(options.encoding.empty() ? rbwriter::CodePage::Windows1252
                                                              : *rbwriter::CodePageNamed(options.encoding))));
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

namespace {

constexpr std::string_view kKeyWords = "a key is made of upper-case letters, digits and '_': '";

// Whether `key` is one the devices need to open a book.
bool Needed(std::string_view key) {
  const RecordKey* k = FindRecordKey(key);
  return k != nullptr && k->needed;
}

// How values are written into a record: in one of the devices' code pages,
// in UTF-8 (a record that is UTF-8 already), or -- for a record in another
// encoding -- only as far as they are ASCII.
struct RecordWriting {
  std::string name;  // as the book's decoder takes it
  std::optional<rbwriter::CodePage> page;
  bool utf8 = false;
};

RecordWriting WritingFor(const BookIndex& book, const std::string& forced) {
  if (!forced.empty()) {
    const rbwriter::CodePage page = *rbwriter::CodePageNamed(forced);
    return {rbwriter::CodePageName(page), page, false};
  }
  const std::string name = readers::ReadRecordEncoding(readers::RbContainer(book)).encoding.name;
  return {name, rbwriter::CodePageNamed(name), name == "UTF-8"};
}

// The record's lines as text, decoded as the book's other views decode it
// (or in the code page given), for a terminal or for JSON.
void PrintRecord(const MetaOptions& options, const std::vector<std::string>& lines, const RecordWriting& writing,
                 const std::vector<std::string>& warnings, std::ostream& out, std::ostream& err) {
  book::Decoder decoder(writing.name);
  if (options.json) {
    json info = json::object(), notes = json::array();
    for (const std::string& line : lines) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) info[Text(line.substr(0, eq))] = decoder.Decode(line.substr(eq + 1));
    }
    for (const std::string& w : warnings) notes.push_back(Text(w));
    out << EscapeJsonControls(json{
               {"book", Text(options.book)},
               {"info", std::move(info)},
               {"encoding", LowerAscii(writing.name)},
               {"warnings",
                std::move(notes)}}.dump(2))
        << "\n";
  } else {
    for (const std::string& w : warnings)
      err << "quarvel-cli: " << Shown(options.book) << ": warning: " << Shown(w) << "\n";
    for (const std::string& line : lines) out << Shown(decoder.Decode(line)) << "\n";
  }
  CheckOutput(out);
}

// The problems of `check` that stop a change: all but those of the keys the
// change sets or removes, which it mends or means.
std::vector<BookProblem> Standing(const BookCheck& check, const rbwriter::InfoChanges& changes) {
  std::vector<BookProblem> standing;
  for (const BookProblem& p : check.problems) {
    const bool changed = !p.key.empty() && (std::count(changes.unset.begin(), changes.unset.end(), p.key) > 0 ||
                                            std::any_of(changes.set.begin(), changes.set.end(),
                                                        [&](const auto& kv) { return kv.first == p.key; }));
    if (!changed) standing.push_back(p);
  }
  return standing;
}

// "the book is damaged: PROBLEM" and how many more there are.
std::string DamageText(const std::vector<BookProblem>& problems) {
  std::string text = std::string(frontend::kDamaged) + frontend::ProblemText(problems.front());
  if (problems.size() > 1)
    text += " (and " + std::to_string(problems.size() - 1) +
            (problems.size() == 2 ? " more problem" : " more problems") + ", which verify lists)";
  return text;
}

}  // namespace

void CheckMetaOptions(const MetaOptions& options) {
  for (const std::string& item : options.set) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos) throw UsageError("--set takes KEY=VALUE, not '" + item + "'");
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (!rbwriter::IsInfoKey(key)) throw UsageError(std::string(kKeyWords) + key + "'");
    if (!rbwriter::IsInfoValue(value)) throw UsageError("a value holds no line end");
    if (!IsValidUtf8(value)) throw UsageError("a value is UTF-8 text: '" + Shown(value) + "' is not");
    if (!options.force && Needed(key) && Trim(value).empty())
      throw UsageError("the devices need " + key + " to open a book, so it may not be empty; --force empties it");
  }
  for (const std::string& key : options.unset) {
    if (!rbwriter::IsInfoKey(key)) throw UsageError(std::string(kKeyWords) + key + "'");
    if (!options.force && Needed(key))
      throw UsageError("the devices need " + key + " to open a book; --force removes it all the same");
  }
  if (!options.encoding.empty() && !rbwriter::CodePageNamed(options.encoding))
    throw UsageError("the devices read windows-1252, windows-1251 or iso-8859-1, not '" + options.encoding + "'");
}

int RunMeta(const MetaOptions& options, std::ostream& out, std::ostream& err) {
  const std::string shown = Shown(options.book);
  const auto fail = [&](const std::string& reason, int status = kExitFailure) {
    err << "quarvel-cli: " << shown << ": " << reason << "\n";
    return status;
  };
  try {
    if (options.set.empty() && options.unset.empty()) {
      const BookIndex book = OpenBookIndex(options.book);
      PrintRecord(options, rbwriter::InfoRecordLines(book), WritingFor(book, options.encoding), {}, out, err);
      return kExitOk;
    }
    // Held from the first byte read until the changed book is in place: a
    // run changing it meanwhile waits, and one that has changed it is read
    // after it.
    LockedFile file(options.book);
    RemoveStaleTemporaries(file.Dir());
    ProbeResult probe = ProbeBook(file.Stream());
    if (!probe.book) return fail(frontend::ProbeText(probe.failure));
    const BookIndex& book = *probe.book;
    if (!options.force && std::any_of(book.Entries().begin(), book.Entries().end(),
                                      [](const rb::TocEntry& e) { return e.Kind() == rb::EntryKind::Encrypted; }))
      return fail(
          "the book has encrypted entries, which its device may check against the information record; --force "
          "changes it all the same");

    rbwriter::InfoChanges changes;
    changes.unset = options.unset;
    for (const std::string& item : options.set) {
      const size_t eq = item.find('=');
      const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
      const RecordKey* k = FindRecordKey(key);
      if (!options.force && k && k->namesPage && NamesNoPage(key, value, book.Entries()))
        return fail(
            key + " names " + Quoted(Trim(value)) + ", which is no page of the book; --force sets it all the same",
            kExitUsage);
      changes.set.emplace_back(key, value);
    }
    const std::vector<BookProblem> damage = Standing(CheckBook(file.Stream(), nullptr, {}), changes);
    if (!damage.empty() && !options.force) return fail(DamageText(damage) + "; --force changes it all the same");

    // The values in the record's own code page.
    const RecordWriting writing = WritingFor(book, options.encoding);
    std::vector<std::string> warnings;
    if (writing.page) {
      rbwriter::TextEncoder encoder(*writing.page);
      for (auto& [key, value] : changes.set) value = encoder.FromUtf8(value);
      if (encoder.Changed() > 0)
        warnings.push_back(frontend::ChangedCharactersText(encoder.Changed(), rbwriter::CodePageName(*writing.page)));
    } else if (!writing.utf8) {
      for (const auto& [key, value] : changes.set)
        if (!std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
          return fail("the information record is in " + LowerAscii(writing.name) +
                      ", which meta writes only ASCII into; --encoding names the code page to write " + key + " in");
    }
    const rbwriter::EditedBook edited = rbwriter::EditBook(book, changes);

    // Written whole beside the book, checked as a reader will read it, and
    // only then put in its place.
    AtomicFile copy(file.Dir(), file.Name());
    copy.Stream().WriteBuffer(edited.bytes.data(), edited.bytes.size());
    copy.Stream().Sync();
    {
      const auto written =
          std::make_shared<const FileStream>(file.Dir(), copy.TemporaryName(), FileStream::Mode::OpenRead);
      ProbeResult again = ProbeBook(written);
      const bool linesKept = again.book && rbwriter::InfoRecordLines(*again.book) == edited.lines;
      const std::vector<BookProblem> now = Standing(CheckBook(written, nullptr, {}), changes);
      if (!linesKept || (damage.empty() && !now.empty()))
        return fail("the changed book would not read as it should" +
                    (now.empty() ? std::string() : " (" + frontend::ProblemText(now.front()) + ")") +
                    "; the book is left as it is");
    }
    file.Replace(copy);
    PrintRecord(options, edited.lines, writing, warnings, out, err);
  } catch (const UsageError& e) {
    err << "quarvel-cli: " << shown << ": " << e.what() << "\n";
    return kExitUsage;
  } catch (const BookError& e) {
    err << "quarvel-cli: " << Shown(e.Book()) << ": " << e.what() << "\n";
    return kExitFailure;
  } catch (const OutputError& e) {
    err << "quarvel-cli: " << e.what() << "\n";
    return kExitFailure;
  } catch (...) {
    err << "quarvel-cli: " << shown << ": " << PlainReason() << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace quarvel::cli
