// quarvel-cli convert: RB books into EPUB files.

#include <filesystem>
#include <ostream>
#include <set>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "epub/Convert.h"

namespace quarvel::cli {

const char kConvertHelp[] =
    "Usage: quarvel-cli convert BOOK... [-o OUT] [--encoding NAME] [--language TAG] [--force]\n"
    "\n"
    "Writes each BOOK as an EPUB 3 file that e-readers open: its pages as\n"
    "XHTML, the images they show, a reading order, a table of contents and\n"
    "the book's title, author, publisher, genre, ISBN and rights. The same\n"
    "book gives the same file, byte for byte. Prints \"BOOK -> OUT\" for each\n"
    "book written; warnings (an encrypted page left out, ...) go to standard\n"
    "error.\n"
    "\n"
    "  -o, --output OUT   with one book, the EPUB file to write (or a directory\n"
    "                     to write it into); with several, the directory for\n"
    "                     them (created when missing). By default each EPUB\n"
    "                     goes beside its book: book.rb gives book.epub.\n"
    "  --encoding NAME    the code page of the pages and of the book's\n"
    "                     information, e.g. windows-1252 (the default),\n"
    "                     windows-1251, iso-8859-1, utf-8; overrides the\n"
    "                     charset a page declares\n"
    "  --language TAG     the book's language, e.g. en, fr, pt-BR (default: the\n"
    "                     book's TITLE_LANGUAGE, else en)\n"
    "  --force            replace an existing output file\n"
    "\n"
    "The file is written under a temporary name and renamed when complete; a\n"
    "book that fails leaves nothing behind. Exit status: 0 every book was\n"
    "converted, 1 one or more failed (the others are still converted), 2 a\n"
    "usage error.\n";

namespace {

namespace fs = std::filesystem;

// Where the EPUB of `book` goes: beside it, or under `output` as the options
// say. Raises BookError when no output path fits.
std::string OutputFor(const std::string& book, const std::optional<std::string>& output, bool severalBooks) {
  if (!output) return epub::EpubPathFor(book);
  std::error_code ec;
  if (!severalBooks && !fs::is_directory(*output, ec)) return *output;
  const std::string name = fs::path(epub::EpubPathFor(book)).filename().string();
  if (name.empty() || name == ".epub") throw BookError(book, "no output file name can be made from this path");
  return (fs::path(*output) / name).string();
}

}  // namespace

int RunConvert(const Args& args, std::ostream& out, std::ostream& err) {
  std::optional<ParsedArgs> parsed;
  epub::ConvertOptions options;
  const int usage = Guarded("convert", err, [&] {
    parsed = ParseArgs(args,
                       {{{"-o", "--output"}, true}, {{"--encoding"}, true}, {{"--language"}, true}, {{"--force"}, false}},
                       1, SIZE_MAX);
    options.encoding = parsed->Option("--encoding").value_or("");
    options.language = parsed->Option("--language").value_or("");
    options.force = parsed->Has("--force");
    try {
      if (!options.encoding.empty()) epub::CheckEncoding(options.encoding);
      if (!options.language.empty()) epub::CheckLanguage(options.language);
    } catch (const EConvertError& e) {
      throw UsageError(e.Message());
    }
    return kExitOk;
  });
  if (usage != kExitOk) return usage;

  const std::vector<std::string>& books = parsed->positional;
  const std::optional<std::string> output = parsed->Option("-o");
  if (output && books.size() > 1) {
    std::error_code ec;
    fs::create_directories(*output, ec);
    if (ec || !fs::is_directory(*output, ec)) {
      err << "quarvel-cli: cannot create the output directory \"" << EscapeControl(*output) << "\"\n";
      return kExitFailure;
    }
  }

  int status = kExitOk;
  std::set<std::string> written;
  for (const std::string& book : books) {
    const int result = Guarded("convert", err, [&] {
      const std::string target = OutputFor(book, output, books.size() > 1);
      std::error_code ec;
      const std::string key = fs::weakly_canonical(target, ec).string();
      if (!written.insert(ec ? target : key).second)
        throw BookError(book, "its EPUB \"" + target + "\" would replace the one of a book before it");
      options.onWarning = [&](const std::string& warning) {
        err << "quarvel-cli: " << EscapeControl(book) << ": warning: " << EscapeControl(warning) << "\n";
      };
      try {
        epub::ConvertBook(book, target, options);
      } catch (const EQuarvelError& e) {
        throw BookError(book, e.Message());
      }
      out << EscapeControl(book) << " -> " << EscapeControl(target) << "\n";
      return kExitOk;
    });
    if (result != kExitOk) status = kExitFailure;
  }
  return status;
}

}  // namespace quarvel::cli
