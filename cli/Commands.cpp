#include "cli/Commands.h"

#include <filesystem>
#include <ostream>

#include "base/ByteString.h"
#include "base/Exceptions.h"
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
    "Usage: quarvel-cli extract BOOK [-o DIR] [--all] [--no-image-fix]\n"
    "\n"
    "Writes every entry of BOOK as a file into DIR, inflating compressed\n"
    "entries, and prints the path of each file written.\n"
    "\n"
    "For a book whose producing program is RocketPublisher, the image files\n"
    "its HTML pages refer to are then given .png names (an existing file is\n"
    "never replaced) and the pages' IMG SRC references are rewritten to match;\n"
    "rewritten pages get CR LF line ends.\n"
    "\n"
    "  -o, --output DIR  output directory (created when missing); by default\n"
    "                    the book's path without its last three characters\n"
    "  --all             also write index entries (names ending in .hidx or\n"
    "                    .hkey), which are skipped by default\n"
    "  --no-image-fix    leave the extracted files as they are stored, also\n"
    "                    for RocketPublisher books\n";

const char* YesNo(bool b) { return b ? "yes" : "no"; }

// Index files carry no content of their own; the window skips them too.
bool IsIndexEntry(const std::string& name) {
  const std::string_view last = LastChars(name, 5);
  return name.size() >= 5 && (last == ".hidx" || last == ".hkey");
}

// The image fix is for books of this producing program only.
bool IsRocketPublisher(const std::string& generator) { return StartsWith(generator, "RocketPublisher"); }

// Runs the image fix over every entry. The fix changes the process's working
// directory, so it gets `dir` as an absolute path. Raises what the fix raises,
// led by the entry it was working on.
void FixImages(Trbfile& book, const std::string& dir) {
  std::error_code ec;
  const std::string absDir = std::filesystem::absolute(dir, ec).string();
  if (ec) throw BookError(book.Filename(), "cannot resolve the output directory \"" + dir + "\": " + ec.message());
  for (int32_t i = 1; i <= book.Nfiles(); ++i) {
    const std::string name = book.EntryName(i);
    try {
      book.FixRPImages(i, true, false, absDir);
    } catch (EQuarvelError& e) {
      e.PrependContext("Cannot fix the images of entry " + std::to_string(i) + " \"" + name + "\" in \"" +
                       absDir + "\"");
      throw;
    }
  }
}

}  // namespace

const std::vector<Command>& AllCommands() {
  static const std::vector<Command> commands = {
      {"info", "show a book's information and header fields", kInfoHelp, RunInfo},
      {"list", "list a book's entries", kListHelp, RunList},
      {"extract", "write a book's entries into a directory", kExtractHelp, RunExtract},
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
    const ParsedArgs parsed =
        ParseArgs(args, {{{"-o", "--output"}, true}, {{"--all"}, false}, {{"--no-image-fix"}, false}}, 1, 1);
    const std::string& path = parsed.positional[0];
    std::string dir = parsed.Option("-o").value_or(path.size() > 3 ? path.substr(0, path.size() - 3) : "");
    if (dir.empty()) throw BookError(path, "no output directory can be made from this path; give one with -o");
    const auto book = OpenBook(path);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw BookError(path, "cannot create the output directory \"" + dir + "\": " + ec.message());
    for (int32_t i = 1; i <= book->Nfiles(); ++i) {
      const std::string name = book->EntryName(i);
      if (!parsed.Has("--all") && IsIndexEntry(name)) continue;
      book->ExtractFileTo(i, dir);
      out << EscapeControl((std::filesystem::path(dir) / name).string()) << "\n";
    }
    if (!parsed.Has("--no-image-fix") && IsRocketPublisher(book->Generator())) FixImages(*book, dir);
    return kExitOk;
  });
}

}  // namespace quarvel::cli
