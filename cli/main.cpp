// SPDX-License-Identifier: MIT
// quarvel-cli: the reader's work for people and scripts. The command line is
// read here; the commands themselves are in cli/Commands.h.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/AtomicFile.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "frontend/Config.h"

namespace {

using namespace quarvel::cli;

// The most threads --jobs accepts.
constexpr int kMaxJobs = 256;

const char kExitStatus[] = "Exit status: 0 done, 1 a book or the work failed, 2 a usage error.";

const char kBooksHelp[] =
    "Books are files in the RB container format. With -r, a directory given\n"
    "is searched, with the directories beneath it, for files that begin like\n"
    "an RB book, whatever their names; other files (a Ruby script named x.rb)\n"
    "are passed over. A book that fails is reported on standard error and the\n"
    "others are still done.";

// The options of every command that takes books.
void AddBookOptions(CLI::App& command, BookOptions& options, bool json = true) {
  command.add_option("BOOK", options.paths, "books (with -r also directories)")->required()->type_name("");
  command.add_flag("-r,--recursive", options.recursive, "search the directories given for books");
  command
      .add_option("-j,--jobs", options.jobs, "threads to work with (default: by the books' size, at most the cores)")
      ->check(CLI::Range(1, kMaxJobs).description(""))
      ->type_name("N");
  if (json) command.add_flag("--json", options.json, "write one JSON document to standard output");
  command.add_flag("-q,--quiet", options.quiet, "no progress, no summary, no report of books done; errors only");
}

// A count of bytes: digits only (CLI11 would take "-5" and "0x10" too).
const CLI::Validator kByteCount(
    [](std::string& text) {
      const bool digits =
          !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
      return digits ? std::string() : "needs a number of bytes, not '" + text + "'";
    },
    "");

// What is wrong with an option of `command` given its value with '=' in
// `args` (the arguments after the command's name), before CLI11 reads them:
// "--encoding=" with nothing after it would take the next argument (the
// book) as its value, and a one-letter option glued to '=' ("-o=x") would
// take "=x". Empty when nothing is; flags, unknown options and everything
// after "--" are left to CLI11.
std::string GluedValueFault(const CLI::App& command, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    const size_t equals = arg.find('=');
    if (arg.size() < 2 || arg[0] != '-' || equals == std::string::npos) continue;
    const bool isLong = arg[1] == '-';
    if (!isLong && equals != 2) continue;
    const std::string name = arg.substr(0, equals);
    const CLI::Option* option = command.get_option_no_throw(name);
    if (option == nullptr || option->get_expected_max() == 0) continue;
    if (equals + 1 == arg.size()) return name + " needs a value after '='";
    if (!isLong) {
      const std::string value = arg.substr(equals + 1);
      std::string text = name + " takes its value after a blank, not '=': " + name + " " + value;
      if (!option->get_lnames().empty()) text += " or --" + option->get_lnames().front() + "=" + value;
      return text;
    }
  }
  return {};
}

// "quarvel-cli extract: ..." for the command the error is about.
std::string CommandPath(const CLI::App& app) {
  std::string path = "quarvel-cli";
  const CLI::App* at = &app;
  for (;;) {
    const auto parsed = at->get_subcommands();
    if (parsed.empty()) break;
    at = parsed.front();
    path += " " + at->get_name();
  }
  return path;
}

// `text` in lines of at most `width` columns, broken at blanks.
std::string Wrapped(const std::string& text, size_t width) {
  std::string out, line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  return out + line + "\n";
}

class Formatter : public CLI::Formatter {
 public:
  Formatter() {
    column_width(24);
    label("REQUIRED", "");
    label("SUBCOMMAND", "COMMAND");
    label("Subcommands", "Commands");
    label("Positionals", "Arguments");
  }
  // The text a command's own help begins with; the list of commands shows
  // its short description.
  void Describe(const CLI::App* command, std::string text) { long_[command] = std::move(text); }

  std::string make_description(const CLI::App* app) const override {
    const auto it = long_.find(app);
    return Wrapped(it != long_.end() ? it->second : app->get_description(), 76) + "\n";
  }
  // "Usage: quarvel-cli extract [OPTIONS] BOOK..." with the program's name.
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, name);
    const std::string lead = "Usage: ";
    if (usage.rfind(lead, 0) == 0 && app->get_parent() != nullptr)
      usage = lead + "quarvel-cli " + usage.substr(lead.size());
    return usage;
  }

 private:
  std::map<const CLI::App*, std::string> long_;
};

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Files being written when the run is interrupted are not left behind.
  quarvel::RemoveTemporariesOnSignal();

  CLI::App app(
      "Reads e-books in the RB container format: shows what a book holds, checks it, writes its "
      "entries as files or the whole book as an EPUB file; writes RB books from EPUB, HTML and text.",
      "quarvel-cli");
  const auto formatter = std::make_shared<Formatter>();
  app.formatter(formatter);
  app.set_version_flag("--version", std::string("quarvel-cli ") + quarvel::config::kProjectVersion,
                       "print the version and exit");
  app.set_help_flag("-h,--help", "print this help and exit");
  app.require_subcommand(1);
  app.footer(std::string("'quarvel-cli COMMAND --help' or 'quarvel-cli help COMMAND' describes a command;\n"
                         "the manual page quarvel-cli(1) tells everything.\n") +
             kExitStatus);

  BookOptions infoOptions, listOptions, verifyOptions;
  ExtractCommandOptions extractOptions;
  ConvertCommandOptions convertOptions;
  CreateOptions createOptions;
  MetaOptions metaOptions;
  CatOptions catOptions;
  ExcerptOptions excerptOptions;
  std::string helpTopic;

  CLI::App* info = app.add_subcommand("info", "show what books say about themselves");
  formatter->Describe(
      info,
      "Shows what each BOOK says about itself: title, author, publisher, genre, producing program, body page, "
      "RB name, menu mark and dictionary from its information record, and from its header the date it was made "
      "(year-month-day as stored), the size of the file and the header's size field, the TOC offset and the "
      "number of entries. Text that is not UTF-8 is read as Windows-1252.");
  info->footer(std::string(kBooksHelp) + "\n" + kExitStatus);
  AddBookOptions(*info, infoOptions);

  CLI::App* list = app.add_subcommand("list", "list the entries of books");
  formatter->Describe(
      list,
      "One line per entry after a header line, fields separated by tabs: index, name, length, offset, type and "
      "what the type means (compressed, stored, info, encrypted). Control characters in names are shown as "
      "\\xHH.");
  list->footer(std::string(kBooksHelp) + "\n" + kExitStatus);
  AddBookOptions(*list, listOptions);

  CLI::App* verify = app.add_subcommand("verify", "check books without writing anything");
  formatter->Describe(
      verify,
      "Checks each BOOK without writing anything: the header and the table of contents (its place, its entries "
      "within the file, entries that overlap), the information record, every page of every compressed entry "
      "(the page table within the entry, each page inflating to exactly its size with nothing left over) and "
      "every stored entry within the file. Prints one line per problem, 'BOOK: entry N \"NAME\": problem', and "
      "'BOOK: sound, N entries' for a sound book. Encrypted entries are named as such; they are no damage.");
  verify->footer(std::string(kBooksHelp) +
                 "\nExit status: 0 every book is sound, 1 a problem was found or a book could not be read, "
                 "2 a usage error.");
  AddBookOptions(*verify, verifyOptions);

  CLI::App* extract = app.add_subcommand("extract", "write the entries of books into directories");
  formatter->Describe(
      extract,
      "Writes every entry of each BOOK as a file into its output directory, inflating compressed entries, and "
      "prints for each book how many files and bytes it wrote, where, and the files by their final names. "
      "For a book whose producing program is RocketPublisher, the image files its HTML pages refer to are then "
      "given .png names (never over a file this run wrote; a file an earlier run left there is replaced) and "
      "the pages' IMG SRC references are rewritten to match; rewritten pages get CR LF line ends. "
      "Without -o, a book's files go into its path less its last three characters (book.rb gives book; "
      "characters where the path is UTF-8, else bytes). With -o DIR and several books, DIR holds one "
      "directory per book, named by the same rule after its file name, or after its path inside a "
      "directory searched. Entries may share their data, so a small book can claim to hold any amount: a book "
      "whose entries would write more than 1000 times its own size, and more than 1 GiB, is refused before "
      "anything is written, unless --no-size-limit is given.");
  extract->footer(std::string(kBooksHelp) + "\n" + kExitStatus);
  AddBookOptions(*extract, extractOptions.books);
  extract
      ->add_option("-o,--output", extractOptions.output,
                   "the output directory (with several books: the directory of their directories)")
      ->type_name("DIR");
  extract->add_flag("--all", extractOptions.all, "also write index entries (.hidx, .hkey), skipped by default");
  extract->add_flag("--no-image-fix", extractOptions.noImageFix,
                    "leave the files as stored, also for RocketPublisher books");
  extract->add_flag("--no-size-limit", extractOptions.noSizeLimit,
                    "also extract a book whose entries would write more than 1000 times its size and over 1 GiB "
                    "(refused by default)");

  CLI::App* convert = app.add_subcommand("convert", "write books as EPUB files");
  formatter->Describe(
      convert,
      "Writes each BOOK as an EPUB 3 file: its pages as XHTML, the images they show, a reading order, a table "
      "of contents and the book's title, author, publisher, genre, ISBN and rights. The same book gives the "
      "same file, byte for byte. Prints 'BOOK -> EPUB' for each book; warnings (an encrypted page left out) go "
      "to standard error. The file is written under a temporary name and renamed when complete; a book that "
      "fails leaves nothing behind. By default each EPUB goes beside its book (book.rb gives book.epub); "
      "-o names the file for one book (or a directory to write it into) and the directory, created when "
      "missing, for several.");
  convert->footer(std::string(kBooksHelp) + "\n" + kExitStatus);
  AddBookOptions(*convert, convertOptions.books);
  convert->add_option("-o,--output", convertOptions.output, "the EPUB file, or the directory for the EPUB files")
      ->type_name("OUT");
  convert
      ->add_option("--encoding", convertOptions.encoding,
                   "the code page of the text, e.g. windows-1251, utf-8 (default: what a page declares, "
                   "else windows-1252)")
      ->type_name("NAME");
  convert
      ->add_option("--language", convertOptions.language,
                   "the book's language, e.g. fr, pt-BR (default: its TITLE_LANGUAGE, else its code page's, else en)")
      ->type_name("TAG");
  convert->add_flag("--force", convertOptions.force, "replace an existing output file");

  CLI::App* create = app.add_subcommand("create", "write RB books from EPUB, HTML and text files");
  formatter->Describe(
      create,
      "Writes an RB book for the reading devices from each SOURCE: an EPUB (2 or 3), an HTML file with the "
      "local pictures it shows, or a plain text file (UTF-8 unless --input-encoding says otherwise). The book "
      "holds one page per chapter (a whole book in one file is parted at its top-level headings, or at lines "
      "such as 'CHAPTER I.'), a contents page, the index of every page, the pictures scaled to fit the 320 x 480 "
      "screen in 16 grey levels (black and white with --bw), and an information record with the title, "
      "author, publisher, genre, language and ISBN the source gives. Text is written in Windows-1252 (or the "
      "code page --encoding names); characters the code page lacks are written in their nearest Latin form, "
      "and a warning says how many. The same source gives the same book, byte for byte: its date is the "
      "source's own, else SOURCE_DATE_EPOCH, else today. Prints 'SOURCE -> BOOK' for each source; warnings "
      "(a picture left out, a table written as paragraphs, a link to a part the book lacks) go to standard "
      "error. By default each book goes beside its source (story.epub gives story.rb); an existing file is "
      "kept unless --force is given. The file is written under a temporary name and renamed when complete.");
  create->footer(kExitStatus);
  create->add_option("SOURCE", createOptions.sources.paths, "EPUB, HTML or text files")->required()->type_name("");
  create->add_option("-o,--output", createOptions.output, "the book's file (one source only)")->type_name("BOOK");
  create->add_option("--title", createOptions.title, "the book's title, over the source's")->type_name("TEXT");
  create->add_option("--author", createOptions.author, "the book's author, over the source's")->type_name("TEXT");
  create
      ->add_option("--encoding", createOptions.encoding,
                   "the book's code page: windows-1252 (default), windows-1251, iso-8859-1")
      ->type_name("CP");
  create
      ->add_option("--input-encoding", createOptions.inputEncoding,
                   "the encoding of a text or HTML source, e.g. iso-8859-15 (default: UTF-8 for text, what an HTML "
                   "file declares)")
      ->type_name("NAME");
  create->add_flag("--bw", createOptions.blackAndWhite, "pictures in black and white, dithered, for the first devices");
  create->add_flag("--force", createOptions.force, "replace an existing book");
  create
      ->add_option("-j,--jobs", createOptions.sources.jobs, "books written side by side (default: the processor cores)")
      ->check(CLI::Range(1, kMaxJobs).description(""))
      ->type_name("N");
  create->add_flag("--json", createOptions.sources.json, "write one JSON document to standard output");
  create->add_flag("-q,--quiet", createOptions.sources.quiet,
                   "no progress, no summary, no report of books done; errors only");

  CLI::App* meta = app.add_subcommand("meta", "show or change a book's information record");
  formatter->Describe(
      meta,
      "Prints the information record of BOOK, one KEY=VALUE line each. With --set and --unset, rewrites it: "
      "--set replaces the key's line (or adds one), --unset removes the key's lines; values are written in "
      "Windows-1252. Every other entry keeps its bytes and its place in the table of contents; the offsets, "
      "the size field and the end of the file are made to match, and the book is replaced at once when "
      "complete. A file that is not a book is left untouched. A book with encrypted entries is not changed "
      "unless --force is given: its device may check the record.");
  meta->footer(kExitStatus);
  meta->add_option("BOOK", metaOptions.book, "the book")->required()->type_name("");
  meta->add_option("--set", metaOptions.set, "set KEY (A-Z, 0-9, _) to VALUE; may be repeated")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  meta->add_option("--unset", metaOptions.unset, "remove KEY; may be repeated")
      ->type_name("KEY")
      ->allow_extra_args(false);
  meta->add_flag("--force", metaOptions.force, "also change a book with encrypted entries");
  meta->add_flag("--json", metaOptions.json, "write the record as one JSON document");

  CLI::App* cat = app.add_subcommand("cat", "write one entry's content to standard output");
  formatter->Describe(
      cat,
      "Writes the content of one entry to standard output, byte for byte: a stored entry as stored, a "
      "compressed entry inflated. ENTRY is an index 1 .. the number of entries, as 'list' shows them, or an "
      "exact entry name; of several entries with that name the last is taken, the one 'extract' leaves on "
      "disk. Only the pages that hold the range are read.");
  cat->footer(kExitStatus);
  cat->add_option("BOOK", catOptions.book, "the book")->required()->type_name("");
  cat->add_option("ENTRY", catOptions.entry, "an index or an exact name")->required()->type_name("");
  cat->add_option("--offset", catOptions.offset, "begin at byte N of the content (default 0)")
      ->check(kByteCount)
      ->type_name("N");
  cat->add_option("--length", catOptions.length, "write at most N bytes (default: to the end)")
      ->check(kByteCount)
      ->type_name("N");

  CLI::App* excerpt = app.add_subcommand("excerpt", "print a paragraph of a compressed entry");
  formatter->Describe(
      excerpt,
      "Prints the text of a compressed entry from byte POS (counted from 0) up to and including the end of its "
      "paragraph, the first </P> (in any case) within the same 4096-byte page, followed by <hr size=\"1\"> and "
      "a line feed. Without a paragraph end in that page it prints the rest of the page. ENTRY is an index or "
      "an exact name, as for 'cat'. Stored entries have no excerpt.");
  excerpt->footer(kExitStatus);
  excerpt->add_option("BOOK", excerptOptions.book, "the book")->required()->type_name("");
  excerpt->add_option("ENTRY", excerptOptions.entry, "an index or an exact name")->required()->type_name("");
  excerpt->add_option("POS", excerptOptions.pos, "a byte of the entry's content")
      ->required()
      ->check(CLI::Range(int64_t{0}, int64_t{2147483647}).description(""))
      ->type_name("");

  CLI::App* help = app.add_subcommand("help", "describe a command");
  for (CLI::App* command : app.get_subcommands({})) {
    command->group("Commands");
    command->set_help_flag("-h,--help", "print this help and exit");
  }
  help->add_option("COMMAND", helpTopic, "the command")->type_name("");

  // CLI11 would only say that a command is required.
  const auto commands = app.get_subcommands({});
  if (argc >= 2) {
    const std::string first = argv[1];
    const bool isOption = first[0] == '-';
    if (isOption
            ? first != "-h" && first != "--help" && first != "--version"
            : std::none_of(commands.begin(), commands.end(), [&](const CLI::App* c) { return c->check_name(first); })) {
      std::cerr << "quarvel-cli: unknown " << (isOption ? "option" : "command") << " '" << first << "'\n"
                << "Try 'quarvel-cli --help'.\n";
      return kExitUsage;
    }
  }
  if (argc >= 2) {
    for (const CLI::App* command : commands) {
      if (!command->check_name(argv[1])) continue;
      const std::string fault = GluedValueFault(*command, std::vector<std::string>(argv + 2, argv + argc));
      if (fault.empty()) break;
      const std::string path = "quarvel-cli " + command->get_name();
      std::cerr << path << ": " << fault << "\n"
                << "Try '" << path << " --help'.\n";
      return kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
    if (convert->parsed()) CheckConvertOptions(convertOptions);
    if (create->parsed()) CheckCreateOptions(createOptions);
    if (meta->parsed()) CheckMetaOptions(metaOptions);
  } catch (const CLI::CallForHelp&) {
    const std::string path = CommandPath(app);
    const CLI::App* at = &app;
    while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
    std::cout << app.get_formatter()->make_help(at, at == &app ? path : at->get_name(), CLI::AppFormatMode::Normal);
    return kExitOk;
  } catch (const CLI::CallForVersion&) {
    std::cout << app.version() << "\n";
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    const std::string path = CommandPath(app);
    if (argc < 2) {
      std::cerr << formatter->make_help(&app, "quarvel-cli", CLI::AppFormatMode::Normal);
      return kExitUsage;
    }
    std::cerr << path << ": " << e.what() << "\n"
              << "Try '" << path << " --help'.\n";
    return kExitUsage;
  } catch (const UsageError& e) {
    const std::string path = CommandPath(app);
    std::cerr << path << ": " << e.what() << "\n"
              << "Try '" << path << " --help'.\n";
    return kExitUsage;
  }

  if (help->parsed()) {
    if (helpTopic.empty()) {
      std::cout << formatter->make_help(&app, "quarvel-cli", CLI::AppFormatMode::Normal);
      return kExitOk;
    }
    for (const CLI::App* command : app.get_subcommands({})) {
      if (command->get_name() != helpTopic) continue;
      std::cout << app.get_formatter()->make_help(command, command->get_name(), CLI::AppFormatMode::Normal);
      return kExitOk;
    }
    std::cerr << "quarvel-cli help: no command '" << helpTopic << "'\n"
              << "Try 'quarvel-cli --help'.\n";
    return kExitUsage;
  }

  int status = kExitFailure;
  if (info->parsed()) status = RunInfo(infoOptions, std::cout, std::cerr);
  if (list->parsed()) status = RunList(listOptions, std::cout, std::cerr);
  if (verify->parsed()) status = RunVerify(verifyOptions, std::cout, std::cerr);
  if (extract->parsed()) status = RunExtract(extractOptions, std::cout, std::cerr);
  if (convert->parsed()) status = RunConvert(convertOptions, std::cout, std::cerr);
  if (create->parsed()) status = RunCreate(createOptions, std::cout, std::cerr);
  if (meta->parsed()) status = RunMeta(metaOptions, std::cout, std::cerr);
  if (cat->parsed()) status = RunCat(catOptions, std::cout, std::cerr);
  if (excerpt->parsed()) status = RunExcerpt(excerptOptions, std::cout, std::cerr);
  // The commands report a failed write themselves; this is for one that
  // only shows up when the last bytes are flushed.
  std::cout.flush();
  if (!std::cout && status == kExitOk) {
    std::cerr << "quarvel-cli: cannot write to standard output\n";
    return kExitFailure;
  }
  return status;
}
