// SPDX-License-Identifier: MIT
// quarvel-cli info, list, extract and verify.

#include "cli/Commands.h"

#include <cstdio>
#include <ostream>
#include <sstream>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "cli/BookExtraction.h"
#include "cli/BookRun.h"
#include "cli/CliSupport.h"
#include "reader/CheckBook.h"
#include "reader/InfoRecord.h"
#include "reader/PagedEntry.h"
#include "reader/RbFormat.h"

namespace quarvel::cli {

namespace {

using json = nlohmann::ordered_json;

const char* YesNo(bool b) { return b ? "yes" : "no"; }

// What an entry's type means: encrypted (bit 0 set; its content cannot be
// read), compressed (8), the information record (2), else stored.
const char* KindOf(int32_t type) {
  if ((type & 1) != 0) return "encrypted";
  if (type == rb::kTypeCompressed) return "compressed";
  if (type == 2) return "info";
  return "stored";
}

// Runs `body` for a book the reader probes; a book that cannot be probed,
// and any error of `body`, fail the book with a plain reason.
void WithBook(const FoundBook& found, BookResult& result, const std::function<void(Trbfile&, TFileStream&)>& body) {
  try {
    const auto book = OpenBookFile(found.path);
    const auto reader = OpenBook(book);
    body(*reader, *book->Another());
  } catch (const BookError& e) {
    result.error = e.what();
  } catch (...) {
    result.error = PlainReason(found.path, 0, "");
  }
}

void Info(const FoundBook& found, BookResult& result, bool asJson) {
  WithBook(found, result, [&](Trbfile& book, TFileStream& stream) {
    unsigned char date[4] = {};
    static_assert(rb::kDateDayField - rb::kDateYearField + 1 == sizeof date);
    stream.ReadAt(rb::kDateYearField, date, sizeof date);
    const int year = date[0] | (date[1] << 8);
    const int month = date[rb::kDateMonthField - rb::kDateYearField];
    const int day = date[rb::kDateDayField - rb::kDateYearField];
    const int32_t infoEntry = FindInfoEntry(book.Toc());
    std::vector<std::string> lines;
    if (infoEntry > 0) {
      try {
        lines = ReadInfoLines(stream,
                              {book.EntryName(infoEntry), book.EntryLength(infoEntry), book.EntryOffset(infoEntry),
                               book.EntryType(infoEntry)},
                              rb::kMaxInfoLines);
      } catch (const EReadError&) {
        // The reader has read what there was; the record is cut short.
      }
    }
    if (asJson) {
      json infoLines = json::array();
      for (const std::string& line : lines) infoLines.push_back(Text(line));
      result.json = {
          {"title", Text(book.Title())},
          {"author", Text(book.Author())},
          {"publisher", Text(book.Editor())},
          {"genre", Text(book.Genre())},
          {"generator", Text(book.Generator())},
          {"body", Text(book.Body())},
          {"rb_name", Text(book.RbName())},
          {"menu_mark", book.ActivMenu()},
          {"dictionary", book.Dictionary()},
          {"created", {{"year", year}, {"month", month}, {"day", day}}},
          {"file_size", stream.Size()},
          {"size_field", book.Size()},
          {"toc_offset", book.TocOffset()},
          {"entry_count", book.Nfiles()},
          {"info_entry",
           infoEntry > 0 ? json{{"index", infoEntry}, {"name", Text(book.EntryName(infoEntry))}} : json(nullptr)},
          {"info_lines", std::move(infoLines)},
      };
      return;
    }
    char created[32];
    std::snprintf(created, sizeof created, "%04d-%02d-%02d", year, month, day);
    std::ostringstream text;
    const auto line = [&](const char* label, const std::string& value) { text << label << value << "\n"; };
    line("Title:      ", Shown(book.Title()));
    line("Author:     ", Shown(book.Author()));
    line("Publisher:  ", Shown(book.Editor()));
    line("Genre:      ", Shown(book.Genre()));
    line("Generator:  ", Shown(book.Generator()));
    line("Body:       ", Shown(book.Body()));
    line("RbName:     ", Shown(book.RbName()));
    line("Menu mark:  ", YesNo(book.ActivMenu()));
    line("Dictionary: ", YesNo(book.Dictionary()));
    line("Created:    ", created);
    line("File size:  ", std::to_string(stream.Size()));
    line("Size field: ", std::to_string(book.Size()));
    line("TOC offset: ", std::to_string(book.TocOffset()));
    line("Entries:    ", std::to_string(book.Nfiles()));
    result.text = text.str();
  });
}

void List(const FoundBook& found, BookResult& result, bool asJson) {
  WithBook(found, result, [&](Trbfile& book, TFileStream& stream) {
    std::ostringstream text;
    json entries = json::array();
    if (!asJson) text << "INDEX\tNAME\tLENGTH\tOFFSET\tTYPE\tKIND\n";
    for (int32_t i = 1; i <= book.Nfiles(); ++i) {
      const int32_t type = book.EntryType(i);
      const char* kind = KindOf(type);
      if (!asJson) {
        text << i << '\t' << Shown(book.EntryName(i)) << '\t' << book.EntryLength(i) << '\t' << book.EntryOffset(i)
             << '\t' << type << '\t' << kind << '\n';
        continue;
      }
      json entry = {{"index", i},
                    {"name", Text(book.EntryName(i))},
                    {"length", book.EntryLength(i)},
                    {"offset", book.EntryOffset(i)},
                    {"type", type},
                    {"kind", kind}};
      if (std::string_view(kind) == "compressed") {
        try {
          const PagedEntry paged = ReadPagedEntry(stream, book.EntryOffset(i), rb::kMaxEntryPages);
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
  std::string line = Shown(b.book) + ": " + std::to_string(b.written) + (b.written == 1 ? " file, " : " files, ") +
                     std::to_string(b.bytes) + " bytes into " + Shown(b.outputDir);
  if (b.skipped > 0)
    line += ", " + std::to_string(b.skipped) + (b.skipped == 1 ? " index entry" : " index entries") + " skipped";
  if (b.imagesFixed) line += ", image references fixed";
  line += "\n";
  for (const TExtractedFile& f : b.files) line += "  " + Shown(f.name) + "\n";
  return line;
}

json ExtractJson(const BookOutcome& b) {
  json files = json::array();
  for (const TExtractedFile& f : b.files)
    files.push_back(
        {{"index", f.index}, {"entry_name", Text(f.entryName)}, {"name", Text(f.name)}, {"bytes", f.bytes}});
  json unwritten = json::array();
  for (const TUnwrittenEntry& u : b.unwritten)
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

int RunExtract(const ExtractOptions& options, std::ostream& out, std::ostream& err) {
  const std::vector<FoundBook> found = FindBooks(options.books.paths, options.books.recursive);
  std::vector<BookOutcome> plan = PlanBooks(found, options.output);
  ExtractSettings settings;
  settings.allEntries = options.all;
  settings.imageFix = !options.noImageFix;
  settings.outputLimit = !options.noSizeLimit;
  BookRunSetup setup;
  setup.writesFiles = true;
  return RunBooks(
      options.books, found, setup,
      [&](size_t i, const FoundBook&, const std::shared_ptr<TWorkerPool>& pool,
          const std::function<void(double)>& progress, BookResult& result) {
        BookOutcome& book = plan[i];
        ExtractOne(book, settings, pool, progress);
        result.bytes = book.bytes;
        result.error = book.error;
        for (const TUnwrittenEntry& u : book.unwritten)
          result.notes.push_back(EntryLabel(u.index, u.name) + ": " + kUnsafeName);
        // The rest of the book was written, and is reported; the book fails.
        result.damaged = !book.unwritten.empty();
        if (book.error.empty()) {
          if (options.books.json)
            result.json = ExtractJson(book);
          else if (!options.books.quiet)
            result.text = ExtractText(book);
        }
        book.files.clear();  // the memory of a book is kept no longer than its report
      },
      out, err);
}

int RunVerify(const BookOptions& options, std::ostream& out, std::ostream& err) {
  BookRunSetup setup;
  setup.summary = [](size_t done, size_t failed, int64_t) {
    return std::to_string(done + failed) + (done + failed == 1 ? " book" : " books") +
           " checked: " + std::to_string(done) + " sound, " + std::to_string(failed) + " with problems";
  };
  return RunBooks(
      options, FindBooks(options.paths, options.recursive), setup,
      [&](size_t, const FoundBook& found, const std::shared_ptr<TWorkerPool>& pool,
          const std::function<void(double)>& progress, BookResult& result) {
        const BookCheck check = CheckBook(found.path, pool, progress);
        if (!check.failure.empty()) {
          result.error = check.failure;
          return;
        }
        const auto where = [](const BookProblem& p) {
          return p.entry > 0 ? EntryLabel(p.entry, p.name) + ": " : std::string();
        };
        const auto said = [](const BookProblem& p) {
          return p.other > 0 ? p.text + " " + EntryLabel(p.other, p.otherName) : p.text;
        };
        if (options.json) {
          json problems = json::array(), encrypted = json::array();
          for (const BookProblem& p : check.problems)
            problems.push_back({{"entry", p.entry > 0 ? json(p.entry) : json(nullptr)},
                                {"name", p.entry > 0 ? json(Text(p.name)) : json(nullptr)},
                                {"problem", said(p)}});
          for (const BookProblem& p : check.encrypted)
            encrypted.push_back({{"entry", p.entry}, {"name", Text(p.name)}});
          result.json = {{"sound", check.Sound()},
                         {"entries", check.entries},
                         {"problems", std::move(problems)},
                         {"encrypted", std::move(encrypted)}};
        } else {
          const std::string book = Shown(found.path) + ": ";
          for (const BookProblem& p : check.problems) result.text += book + where(p) + said(p) + "\n";
          if (!options.quiet) {
            for (const BookProblem& p : check.encrypted) result.text += book + where(p) + p.text + "\n";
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
