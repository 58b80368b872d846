#include "cli/Commands.h"

#include <charconv>
#include <cstdint>
#include <ostream>

#include "base/ByteString.h"
#include "base/WorkerPool.h"
#include "cli/BookExtraction.h"
#include "cli/CliSupport.h"

namespace quarvel::cli {

namespace {

const char kInfoHelp[] =
    "Usage: quarvel-cli info BOOK\n"
    "\n"
    "Shows what the book says about itself: title, author, publisher, genre,\n"
    "producing program, body page, RB name, menu mark, dictionary, and the\n"
    "header's size field, TOC offset and entry count.\n";

const char kListHelp[] =
    "Usage: quarvel-cli list BOOK\n"
    "\n"
    "One line per entry, fields separated by tabs:\n"
    "  index  name  length  offset  type\n"
    "Type 8 marks a compressed entry; every other type is stored.\n"
    "Control characters in names are shown as \\xHH.\n";

const char kExtractHelp[] =
    "Usage: quarvel-cli extract BOOK... [-o DIR] [--jobs N] [--all] [--no-image-fix]\n"
    "\n"
    "Writes every entry of each BOOK as a file into its output directory,\n"
    "inflating compressed entries, and prints one line per book: how many\n"
    "files and bytes it wrote, and where. A book that fails is reported on\n"
    "standard error; the other books are still extracted.\n"
    "\n"
    "For a book whose producing program is RocketPublisher, the image files\n"
    "its HTML pages refer to are then given .png names (never over a file\n"
    "this run wrote; a file an earlier run left there is replaced) and the\n"
    "pages' IMG SRC references are rewritten to match; rewritten pages get\n"
    "CR LF line ends.\n"
    "\n"
    "  -o, --output DIR  output directory (created when missing); by default\n"
    "                    each book's path without its last three characters\n"
    "                    (characters where the path is UTF-8, else bytes).\n"
    "                    With several books, DIR holds one directory per book,\n"
    "                    named after the book's file name by the same rule\n"
    "  -j, --jobs N      threads to work with: books side by side, and the\n"
    "                    pages of a book's compressed entries (default: the\n"
    "                    number of processor cores; 1 works on one thread)\n"
    "  --all             also write index entries (names ending in .hidx or\n"
    "                    .hkey), which are skipped by default\n"
    "  --no-image-fix    leave the extracted files as they are stored, also\n"
    "                    for RocketPublisher books\n"
    "\n"
    "Exit status: 0 every book done, 1 a book failed, 2 a usage error.\n";

// The most threads --jobs accepts.
constexpr int kMaxJobs = 256;

const char* YesNo(bool b) { return b ? "yes" : "no"; }

// The value of --jobs, or the number of cores.
int JobsOption(const ParsedArgs& parsed) {
  const std::optional<std::string> text = parsed.Option("--jobs");
  if (!text) return TWorkerPool::Cores();
  int jobs = 0;
  const char* end = text->data() + text->size();
  const auto [stop, ec] = std::from_chars(text->data(), end, jobs);
  if (ec != std::errc() || stop != end || jobs < 1 || jobs > kMaxJobs)
    throw UsageError("option '--jobs' needs a whole number from 1 to " + std::to_string(kMaxJobs));
  return jobs;
}

// "book.rb: 7 files, 52114 bytes into book", and what else there is to say.
std::string Summary(const BookOutcome& b) {
  std::string line = EscapeControl(b.book) + ": " + std::to_string(b.written) +
                     (b.written == 1 ? " file, " : " files, ") + std::to_string(b.bytes) + " bytes into " +
                     EscapeControl(b.outputDir);
  const int32_t skipped = b.entries - b.written;
  if (skipped > 0)
    line += ", " + std::to_string(skipped) + (skipped == 1 ? " index entry" : " index entries") + " skipped";
  if (b.imagesFixed) line += ", image references fixed";
  return line;
}

}  // namespace

const std::vector<Command>& AllCommands() {
  static const std::vector<Command> commands = {
      {"info", "show a book's information and header fields", kInfoHelp, RunInfo},
      {"list", "list a book's entries", kListHelp, RunList},
      {"extract", "write the entries of books into directories", kExtractHelp, RunExtract},
      {"cat", "write one entry's content to standard output", kCatHelp, RunCat},
      {"excerpt", "print a paragraph of a compressed entry", kExcerptHelp, RunExcerpt},
      {"convert", "write books as EPUB files", kConvertHelp, RunConvert},
  };
  return commands;
}

int RunInfo(const Args& args, std::ostream& out, std::ostream& err) {
  return Guarded("info", err, [&] {
    const ParsedArgs parsed = ParseArgs(args, {}, 1, 1);
    const auto book = OpenBook(parsed.positional[0]);
    const auto line = [&](const char* label, const std::string& value) {
      out << label << EscapeControl(value) << "\n";
    };
    line("Title:      ", book->Title());
    line("Author:     ", book->Author());
    line("Publisher:  ", book->Editor());
    line("Genre:      ", book->Genre());
    line("Generator:  ", book->Generator());
    line("Body:       ", book->Body());
    line("RbName:     ", book->RbName());
    line("Menu mark:  ", YesNo(book->ActivMenu()));
    line("Dictionary: ", YesNo(book->Dictionary()));
    line("Size field: ", std::to_string(book->Size()));
    line("TOC offset: ", std::to_string(book->TocOffset()));
    line("Entries:    ", std::to_string(book->Nfiles()));
    return kExitOk;
  });
}

int RunList(const Args& args, std::ostream& out, std::ostream& err) {
  return Guarded("list", err, [&] {
    const ParsedArgs parsed = ParseArgs(args, {}, 1, 1);
    const auto book = OpenBook(parsed.positional[0]);
    for (int32_t i = 1; i <= book->Nfiles(); ++i)
      out << i << '\t' << EscapeControl(book->EntryName(i)) << '\t' << book->EntryLength(i) << '\t'
          << book->EntryOffset(i) << '\t' << book->EntryType(i) << '\n';
    return kExitOk;
  });
}

int RunExtract(const Args& args, std::ostream& out, std::ostream& err) {
  return Guarded("extract", err, [&] {
    const ParsedArgs parsed = ParseArgs(args,
                                        {{{"-o", "--output"}, true},
                                         {{"--jobs", "-j"}, true},
                                         {{"--all"}, false},
                                         {{"--no-image-fix"}, false}},
                                        1, SIZE_MAX);
    ExtractSettings settings;
    settings.allEntries = parsed.Has("--all");
    settings.imageFix = !parsed.Has("--no-image-fix");
    settings.jobs = JobsOption(parsed);
    std::vector<BookOutcome> books = PlanBooks(parsed.positional, parsed.Option("-o"));
    bool failed = false;
    ExtractBooks(books, settings, [&](const BookOutcome& b) {
      if (!b.Failed()) {
        out << Summary(b) << "\n";
        return;
      }
      failed = true;
      out.flush();  // the lines of the books before it come first
      err << "quarvel-cli: " << b.error << "\n";
    });
    return failed ? kExitFailure : kExitOk;
  });
}

}  // namespace quarvel::cli
