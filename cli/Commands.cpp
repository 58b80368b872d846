// SPDX-License-Identifier: MIT
// quarvel-cli info, list, extract and verify.

#include "cli/Commands.h"

#include <cstdio>
#include <ostream>
#include <sstream>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "book/Encoding.h"
#include "cli/BookCommand.h"
#include "cli/BookExtraction.h"
#include "cli/CliSupport.h"
#include "reader/BookIndex.h"
#include "reader/CheckBook.h"
#include "reader/PagedEntry.h"
#include "reader/RbFormat.h"
#include "readers/RbBook.h"

namespace quarvel::cli {

namespace {

using json = nlohmann::ordered_json;

const char* YesNo(bool b) { return b ? "yes" : "no"; }

// Runs `body` for the book probed; a book that cannot be probed, and any
// error of `body`, fail the book with a plain reason.
void WithBook(const FoundBook& found, BookResult& result, const std::function<void(const BookIndex&)>& body) {
  // The handler catches everything because CurrentCommandReason takes no argument and has to be
  // called while the exception is still in flight. Info and List fill the result as their last
  // step, so a body that throws midway leaves only the error behind.
  try {
    // The index is a temporary that lives just until `body` returns, so a body must copy what it
    // wants to keep and hold no reference into the book.
    body(OpenBookIndex(found.path));
  } catch (...) {
    result.error = frontend::CurrentCommandReason();
  }
}

// The record's text as the book's other views read it: in its first page's
// code page (readers/RbBook.h); a carriage return before the line feed is
// no part of a value.
class RecordText {
 public:
  // The decoder is built from the encoding name inside record_, so the record has to be read
  // first. That order comes from the order the members are declared in, not from this list.
  explicit RecordText(const BookIndex& book)
      : record_(readers::ReadRecordEncoding(readers::RbContainer(book))),
        decoder_(std::make_unique<book::Decoder>(record_.encoding.name)) {}
  std::string operator()(std::string_view bytes) {
    // Strips a single carriage return, and only at the end: "Dune\r" becomes "Dune", while "A\r\r"
    // keeps one. The empty check comes first because back() on an empty view is undefined.
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    return decoder_->Decode(bytes);
  }
  const readers::RecordEncoding& Encoding() const { return record_; }

 private:
  // Must stay declared before decoder_, whose initialiser reads it.
  readers::RecordEncoding record_;
  std::unique_ptr<book::Decoder> decoder_;
};

// Both forms decode the record's fields through one RecordText, so a single code page applies to
// the whole report. Only the JSON form also gives the raw info lines, the entry the record came
// from and how the encoding was settled.
void Info(const FoundBook& found, BookResult& result, bool asJson) {
  WithBook(found, result, [&](const BookIndex& book) {
    const rb::HeaderDate& date = book.Date();
    const BookInfo& info = book.Info();
    RecordText decoded(book);
    if (asJson) {
      json infoLines = json::array();
      for (const std::string& line : info.lines) infoLines.push_back(decoded(line));
      const readers::RecordEncoding& encoding = decoded.Encoding();
      // The keys are written in the order listed, since json is the ordered variant. An entry
      // index of 0 stands for none, so "info_entry" and "page" become null then, and book.Entry is
      // not called with it.
      result.json = {
          {"title", decoded(info.title)},
          {"author", decoded(info.author)},
          {"publisher", decoded(info.publisher)},
          {"genre", decoded(info.genre)},
          {"generator", decoded(info.generator)},
          {"body", decoded(info.body)},
          {"rb_name", decoded(info.rbName)},
          {"menu_mark", info.menuMark},
          {"dictionary", info.dictionary},
          {"created", {{"year", date.year}, {"month", date.month}, {"day", date.day}}},
          {"file_size", book.FileSize()},
          {"size_field", book.SizeField()},
          {"toc_offset", book.TocOffset()},
          {"entry_count", book.EntryCount()},
          {"info_entry",
           info.entry > 0 ? json{{"index", info.entry}, {"name", Text(book.Entry(info.entry).name)}} : json(nullptr)},
          {"info_lines", std::move(infoLines)},
          {"text_encoding",
           {{"name", LowerAscii(encoding.encoding.name)},
            {"source", book::SourceName(encoding.encoding.source)},
            {"page", encoding.page > 0 ? json{{"index", encoding.page}, {"name", Text(book.Entry(encoding.page).name)}}
                                       : json(nullptr)}}},
      };
      return;
    }
    // Pads the parts with zeros: year 1999, month 3, day 7 gives "1999-03-07". snprintf cuts off
    // anything that would overrun the buffer. The JSON form gives the three numbers as they are
    // instead.
    char created[32];
    std::snprintf(created, sizeof created, "%04d-%02d-%02d", date.year, date.month, date.day);
    // The lines are gathered here and handed over at the end, so a field that fails to decode
    // cannot leave half a report in the result.
    std::ostringstream text;
    const auto line = [&](const char* label, const std::string& value) { text << label << value << "\n"; };
    line("Title:      ", Shown(decoded(info.title)));
    line("Author:     ", Shown(decoded(info.author)));
    line("Publisher:  ", Shown(decoded(info.publisher)));
    line("Genre:      ", Shown(decoded(info.genre)));
    line("Generator:  ", Shown(decoded(info.generator)));
    line("Body:       ", Shown(decoded(info.body)));
    line("RbName:     ", Shown(decoded(info.rbName)));
    line("Menu mark:  ", YesNo(info.menuMark));
    line("Dictionary: ", YesNo(info.dictionary));
    line("Created:    ", created);
    line("File size:  ", std::to_string(book.FileSize()));
    line("Size field: ", std::to_string(book.SizeField()));
    line("TOC offset: ", std::to_string(book.TocOffset()));
    line("Entries:    ", std::to_string(book.EntryCount()));
    result.text = text.str();
  });
}

// Gives one row per table entry. The text form uses only what the index already holds; the JSON
// form also reads the header of each compressed entry for its page count and full length.
void List(const FoundBook& found, BookResult& result, bool asJson) {
  WithBook(found, result, [&](const BookIndex& book) {
    std::ostringstream text;
    json entries = json::array();
    if (!asJson) text << "INDEX\tNAME\tLENGTH\tOFFSET\tTYPE\tKIND\n";
    // One stream serves all the header reads of the loop below; the text form never reads from it.
    const std::unique_ptr<FileStream> stream = book.File().Another();
    // Entries are numbered from 1 up to and including EntryCount, which leaves 0 free to mean "no
    // entry" elsewhere in these commands.
    for (int32_t i = 1; i <= book.EntryCount(); ++i) {
      const rb::TocEntry& e = book.Entry(i);
      const char* kind = rb::KindName(e.Kind());
      if (!asJson) {
        text << i << '\t' << Shown(e.name) << '\t' << e.length << '\t' << e.offset << '\t' << e.type << '\t' << kind
             << '\n';
        continue;
      }
      json entry = {{"index", i},         {"name", Text(e.name)}, {"length", e.length},
                    {"offset", e.offset}, {"type", e.type},       {"kind", kind}};
      // Other kinds get neither key, so a reader of the JSON meets three cases: keys absent (not
      // compressed), null (header unreadable) and numbers.
      if (e.Kind() == rb::EntryKind::Compressed) {
        // Caught for each entry, so one bad header costs that entry its two values and the listing
        // goes on. Without this the error would reach WithBook and fail the whole book.
        try {
          const PagedEntry paged = ReadPagedEntry(*stream, e.offset, rb::kMaxEntryPages);
          entry["pages"] = paged.pageCount;
          entry["uncompressed_length"] = paged.length;
        } catch (const EQuarvelError&) {
          entry["pages"] = nullptr;  // its header lies outside the book or is not sound
          entry["uncompressed_length"] = nullptr;
        }
      }
      entries.push_back(std::move(entry));
    }
    if (asJson)
      result.json = {{"entries", std::move(entries)}};
    else
      result.text = text.str();
  });
}

constexpr char kUnsafeName[] = "its name cannot be a file name; not written";

// "book.rb: 7 files, 52114 bytes into book", and what else there is to say,
// then the files as they are named at the end.
std::string ExtractText(const BookOutcome& b) {
  // With one file of 300 bytes and two skipped entries the line reads "book.rb: 1 file, 300 bytes
  // into book, 2 index entries skipped". The parts about skipped entries and images appear only
  // when they apply.
  std::string line = Shown(b.book) + ": " + std::to_string(b.written) + (b.written == 1 ? " file, " : " files, ") +
                     std::to_string(b.bytes) + " bytes into " + Shown(b.outputDir);
  if (b.skipped > 0)
    line += ", " + std::to_string(b.skipped) + (b.skipped == 1 ? " index entry" : " index entries") + " skipped";
  if (b.imagesFixed) line += ", image references fixed";
  line += "\n";
  for (const ExtractedFile& f : b.files) line += "  " + Shown(f.name) + "\n";
  return line;
}

// Entries refused for their names go under "not_written" with the same wording RunExtract puts in
// its notes, so both reports agree.
json ExtractJson(const BookOutcome& b) {
  json files = json::array();
  for (const ExtractedFile& f : b.files)
    files.push_back(
        {{"index", f.index}, {"entry_name", Text(f.entryName)}, {"name", Text(f.name)}, {"bytes", f.bytes}});
  json unwritten = json::array();
  for (const UnwrittenEntry& u : b.unwritten)
    unwritten.push_back({{"index", u.index}, {"name", Text(u.name)}, {"problem", kUnsafeName}});
  return {{"output_dir", Text(b.outputDir)},
          {"entries", b.entries},
          {"written", b.written},
          {"skipped", b.skipped},
          {"bytes", b.bytes},
          {"images_fixed", b.imagesFixed},
          {"files", std::move(files)},
          {"not_written", std::move(unwritten)}};
}

}  // namespace

int RunInfo(const BookOptions& options, std::ostream& out, std::ostream& err) {
  BookRunSetup setup;
  setup.headed = true;
  return RunBooks(
      options, FindBooks(options.paths, options.recursive), setup,
      [&](size_t, const FoundBook& found, const auto&, const auto&, BookResult& result) {
        Info(found, result, options.json);
      },
      out, err);
}

int RunList(const BookOptions& options, std::ostream& out, std::ostream& err) {
  BookRunSetup setup;
  setup.headed = true;
  return RunBooks(
      options, FindBooks(options.paths, options.recursive), setup,
      [&](size_t, const FoundBook& found, const auto&, const auto&, BookResult& result) {
        List(found, result, options.json);
      },
      out, err);
}

int RunExtract(const ExtractCommandOptions& options, std::ostream& out, std::ostream& err) {
  // Kept in a variable because the plan and the run must work from the same list: the index `i`
  // given to the callback below picks the book's outcome out of `plan`.
  const std::vector<FoundBook> found = FindBooks(options.books.paths, options.books.recursive);
  std::vector<BookOutcome> plan = PlanBooks(found, options.output);
  ExtractSettings settings;
  // The command line's "no" options are turned into positive settings here, so the image fix and
  // the output limit are both on unless the user switches them off.
  settings.allEntries = options.all;
  settings.imageFix = !options.noImageFix;
  settings.outputLimit = !options.noSizeLimit;
  BookRunSetup setup;
  setup.writesFiles = true;
  setup.threads = BookRunSetup::Threads::ByBytes;
  return RunBooks(
      options.books, found, setup,
      [&](size_t i, const FoundBook&, const std::shared_ptr<WorkerPool>& pool,
          const std::function<void(double)>& progress, BookResult& result) {
        // A reference, so ExtractOne fills the planned outcome in place and the lines below read
        // its results. Each call touches only its own element of `plan`.
        BookOutcome& book = plan[i];
        ExtractOne(book, settings, pool, progress);
        result.bytes = book.bytes;
        result.error = book.error;
        for (const UnwrittenEntry& u : book.unwritten)
          result.notes.push_back(EntryLabel(u.index, u.name) + ": " + kUnsafeName);
        // The rest of the book was written, and is reported; the book fails.
        result.damaged = !book.unwritten.empty();
        // A book with unwritten entries but no error still gets its report, although it counts as
        // failed. --json is tested first, so --quiet silences the text report but not the JSON.
        if (book.error.empty()) {
          if (options.books.json)
            result.json = ExtractJson(book);
          else if (!options.books.quiet)
            result.text = ExtractText(book);
        }
        // Has to come after ExtractJson and ExtractText, which both list these files.
        book.files.clear();  // the memory of a book is kept no longer than its report
      },
      out, err);
}

int RunVerify(const BookOptions& options, std::ostream& out, std::ostream& err) {
  BookRunSetup setup;
  setup.threads = BookRunSetup::Threads::ByBytes;
  // The total is the sum of both counts: 3 done and 1 failed gives "4 books checked: 3 sound, 1
  // with problems". Calling the done books sound holds because the callback marks each unsound
  // book as damaged. The byte count is ignored.
  setup.summary = [](size_t done, size_t failed, int64_t) {
    return std::to_string(done + failed) + (done + failed == 1 ? " book" : " books") +
           " checked: " + std::to_string(done) + " sound, " + std::to_string(failed) + " with problems";
  };
  return RunBooks(
      options, FindBooks(options.paths, options.recursive), setup,
      [&](size_t, const FoundBook& found, const std::shared_ptr<WorkerPool>& pool,
          const std::function<void(double)>& progress, BookResult& result) {
        // CheckBook takes the path and opens the book itself, so WithBook is not used here; a
        // check that could not be carried out comes back as `failure`.
        const BookCheck check = CheckBook(found.path, pool, progress);
        // Returns before any report is made: a book that could not be checked gets an error alone,
        // not a verdict or a list of problems.
        if (check.failure) {
          result.error = frontend::ProbeText(*check.failure);
          return;
        }
        // Some problems involve a second entry, whose label is added after the text; `other` is 0
        // when there is none. Only the JSON form uses this, as the text form takes its wording
        // from ProblemText.
        const auto said = [](const BookProblem& p) {
          return p.other > 0 ? p.text + " " + EntryLabel(p.other, p.otherName) : p.text;
        };
        if (options.json) {
          // A problem of the book as a whole has entry 0 and is written with a null entry and
          // name. Encrypted entries are kept in a list of their own, apart from the problems.
          json problems = json::array(), encrypted = json::array();
          for (const BookProblem& p : check.problems)
            problems.push_back({{"entry", p.entry > 0 ? json(p.entry) : json(nullptr)},
                                {"name", p.entry > 0 ? json(Text(p.name)) : json(nullptr)},
                                {"problem", said(p)}});
          for (const BookProblem& p : check.encrypted)
            encrypted.push_back({{"entry", p.entry}, {"name", Text(p.name)}});
          // Set for unsound books too, so a book that fails the check still delivers its full list
          // of problems.
          result.json = {{"sound", check.Sound()},
                         {"entries", check.entries},
                         {"problems", std::move(problems)},
                         {"encrypted", std::move(encrypted)}};
        } else {
          // Starts every line with the book's name, so each can be read alone when several books
          // are checked. --quiet drops the encrypted entries and the "sound" line but never the
          // problems.
          const std::string book = Shown(found.path) + ": ";
          for (const BookProblem& p : check.problems) result.text += book + frontend::ProblemText(p) + "\n";
          if (!options.quiet) {
            for (const BookProblem& p : check.encrypted) result.text += book + frontend::ProblemText(p) + "\n";
            if (check.Sound())
              result.text +=
                  book + "sound, " + std::to_string(check.entries) + (check.entries == 1 ? " entry\n" : " entries\n");
          }
        }
        // A damaged book fails; its lines have said why.
        result.damaged = !check.Sound();
      },
      out, err);
}

}  // namespace quarvel::cli
