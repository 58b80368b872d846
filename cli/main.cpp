// SPDX-License-Identifier: MIT
// quarvel-cli: the reader's work for people and scripts. This is the table of
// its commands (cli/CommandTable.h makes the command line of it): a function
// each that gives the command's row, and Table() listing them. The commands'
// work is declared in cli/Commands.h, cli/DeviceCommands.h and
// cli/SearchCommand.h; the program is built twice from this table
// (cli/Elsewhere.cpp says why).

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Allocator.h"
#include "base/AtomicFile.h"
#include "cli/CommandTable.h"
#include "cli/Commands.h"
#include "cli/DeviceCommands.h"
#include "cli/SearchCommand.h"

namespace {

using namespace quarvel::cli;

// A count of bytes: digits only (CLI11 would take "-5" and "0x10" too).
const CLI::Validator kByteCount(
    [](std::string& text) {
      // The limit of 18 digits keeps the number within a signed 64-bit integer: the largest one
      // accepted is 999999999999999999, and the type ends a little above 9.2 times 10 to the 18th.
      const bool digits =
          !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
      // An empty string tells CLI11 that the value is good; any other string becomes the message
      // of the error it raises.
      return digits ? std::string() : "needs a number of bytes, not '" + text + "'";
    },
    "");

CommandRow InfoCommand() {
  return Row(Command<BookOptions>{
      "info",
      "show what books say about themselves",
      "Shows what each BOOK says about itself: title, author, publisher, genre, producing program, body page, "
      "RB name, menu mark and dictionary from its information record, and from its header the date it was made "
      "(year-month-day as stored), the size of the file and the header's size field, the TOC offset and the "
      "number of entries. Text that is not UTF-8 is read as Windows-1252.",
      BooksFooter(),
      BookRows<BookOptions>(std::identity{}),
      {},
      RunInfo,
  });
}

CommandRow ListCommand() {
  return Row(Command<BookOptions>{
      "list",
      "list the entries of books",
      "One line per entry after a header line, fields separated by tabs: index, name, length, offset, type and "
      "what the type means (compressed, stored, info, encrypted). Control characters in names are shown as "
      "\\xHH.",
      BooksFooter(),
      BookRows<BookOptions>(std::identity{}),
      {},
      RunList,
  });
}

CommandRow VerifyCommand() {
  return Row(Command<BookOptions>{
      "verify",
      "check books without writing anything",
      "Checks each BOOK without writing anything: the header and the table of contents (its place, its entries "
      "within the file, entries that overlap), the information record, every page of every compressed entry "
      "(the page table within the entry, each page inflating to exactly its size with nothing left over) and "
      "every stored entry within the file. Prints one line per problem, 'BOOK: entry N \"NAME\": problem', and "
      "'BOOK: sound, N entries' for a sound book. Encrypted entries are named as such; they are no damage.",
      std::string(kBooksHelp) +
          "\nExit status: 0 every book is sound, 1 a problem was found or a book could not be read, "
          "2 a usage error.",
      BookRows<BookOptions>(std::identity{}),
      {},
      RunVerify,
  });
}

CommandRow ExtractCommand() {
  using O = ExtractCommandOptions;
  using R = OptionRow<O>;
  return Row(Command<O>{
      "extract",
      "write the entries of books into directories",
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
      "anything is written, unless --no-size-limit is given.",
      BooksFooter(),
      Joined(BookRows<O>(&O::books),
             {
                 R::Value("-o,--output", "DIR",
                          "the output directory (with several books: the directory of their directories)", &O::output),
                 R::Flag("--all", "also write index entries (.hidx, .hkey), skipped by default", &O::all),
                 R::Flag("--no-image-fix", "leave the files as stored, also for RocketPublisher books", &O::noImageFix),
                 R::Flag("--no-size-limit",
                         "also extract a book whose entries would write more than 1000 times its size and over "
                         "1 GiB (refused by default)",
                         &O::noSizeLimit),
             }),
      {},
      RunExtract,
  });
}

CommandRow ConvertCommand() {
  using O = ConvertCommandOptions;
  using R = OptionRow<O>;
  return Row(Command<O>{
      "convert",
      "write books as EPUB files",
      "Writes each BOOK as an EPUB 3 file: its pages as XHTML, the images they show, a reading order, a table "
      "of contents and the book's title, author, publisher, genre, ISBN and rights. The same book gives the "
      "same file, byte for byte. Prints 'BOOK -> EPUB' for each book; warnings (an encrypted page left out) go "
      "to standard error. The file is written under a temporary name and renamed when complete; a book that "
      "fails leaves nothing behind. By default each EPUB goes beside its book (book.rb gives book.epub); "
      "-o names the file for one book (or a directory to write it into) and the directory, created when "
      "missing, for several.",
      BooksFooter(),
      Joined(
          BookRows<O>(&O::books),
          {
              R::Value("-o,--output", "OUT", "the EPUB file, or the directory for the EPUB files", &O::output),
              R::Value("--encoding", "NAME",
                       "the code page of the text, e.g. windows-1251, utf-8 (default: what a page declares, "
                       "else what the book's other pages declare, else its language's code page, else "
                       "windows-1252)",
                       &O::encoding),
              R::Value("--language", "TAG",
                       "the book's language, e.g. fr, pt-BR (default: its TITLE_LANGUAGE, else its code "
                       "page's, else en)",
                       &O::language),
              R::Flag("--force", "replace an existing output file", &O::force),
              R::Flag("--no-cover", "draw no cover (title and author) for a book without a cover picture", &O::noCover),
          }),
      CheckConvertOptions,
      RunConvert,
  });
}

CommandRow CreateCommand() {
  using O = CreateOptions;
  using R = OptionRow<O>;
  const auto sources = [](auto field) {
    return [field](O & options) -> auto& { return std::invoke(field, options.sources); };
  };
  return Row(Command<O>{
      "create",
      "write RB books from EPUB, HTML and text files",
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
      "kept unless --force is given. The file is written under a temporary name and renamed when complete.",
      kExitStatus,
      {
          R::Argument("SOURCE", "EPUB, HTML or text files", sources(&BookOptions::paths)),
          R::Value("-o,--output", "BOOK", "the book's file (one source only)", &O::output),
          R::Value("--title", "TEXT", "the book's title, over the source's", &O::title),
          R::Value("--author", "TEXT", "the book's author, over the source's", &O::author),
          R::Value("--encoding", "CP", "the book's code page: windows-1252 (default), windows-1251, iso-8859-1",
                   &O::encoding),
          R::Value("--input-encoding", "NAME",
                   "the encoding of a text or HTML source, e.g. iso-8859-15 (default: UTF-8 for text, what an "
                   "HTML file declares)",
                   &O::inputEncoding),
          R::Flag("--bw", "pictures in black and white, dithered, for the first devices", &O::blackAndWhite),
          R::Flag("--force", "replace an existing book", &O::force),
          R::Value("-j,--jobs", "N", "books written side by side (default: the processor cores)",
                   sources(&BookOptions::jobs), JobsCheck()),
          R::Flag("--json", "write one JSON document to standard output", sources(&BookOptions::json)),
          R::Flag("-q,--quiet", "no progress, no summary, no report of books done; errors only",
                  sources(&BookOptions::quiet)),
      },
      CheckCreateOptions,
      RunCreate,
  });
}

CommandRow MetaCommand() {
  using O = MetaOptions;
  using R = OptionRow<O>;
  return Row(Command<O>{
      "meta",
      "show or change a book's information record",
      "Prints the information record of BOOK, one KEY=VALUE line each. With --set and --unset, rewrites it: "
      "--set replaces the key's line (or adds one), --unset removes the key's lines; values are written in "
      "the record's code page (the one its first page is read in, or --encoding), what it lacks in the "
      "nearest Latin form, with a warning. Every other entry keeps its bytes and its place in the table of "
      "contents; the offsets, the size field and the end of the file are made to match, and the book is "
      "checked and then replaced at once when complete, keeping its mode and owner (a hard link to it is "
      "split). Two runs changing one book take turns. A file that is not a book is left untouched. Unless "
      "--force is given, a book with encrypted entries (its device may check the record) or one that "
      "'verify' finds damaged is not changed, and keys the devices need (TYPE, TITLE, BODY) are neither "
      "removed nor emptied, nor BODY or MENUMARK set to a page the book does not have.",
      kExitStatus,
      {
          R::Argument("BOOK", "the book", &O::book),
          R::Value("--set", "KEY=VALUE", "set KEY (A-Z, 0-9, _) to VALUE; may be repeated", &O::set),
          R::Value("--unset", "KEY", "remove KEY; may be repeated", &O::unset),
          R::Value("--encoding", "CP",
                   "the record's code page: windows-1252, windows-1251 or iso-8859-1 (default: its first page's)",
                   &O::encoding),
          R::Flag("--force",
                  "also change a book with encrypted entries or damage, and remove or empty the keys the devices "
                  "need",
                  &O::force),
          R::Flag("--json", "write the record as one JSON document", &O::json),
      },
      CheckMetaOptions,
      RunMeta,
  });
}

CommandRow CatCommand() {
  using O = CatOptions;
  using R = OptionRow<O>;
  return Row(Command<O>{
      "cat",
      "write one entry's content to standard output",
      "Writes the content of one entry to standard output, byte for byte: a stored entry as stored, a "
      "compressed entry inflated. ENTRY is an index 1 .. the number of entries, as 'list' shows them, or an "
      "exact entry name; of several entries with that name the last is taken, the one 'extract' leaves on "
      "disk. Only the pages that hold the range are read.",
      kExitStatus,
      {
          R::Argument("BOOK", "the book", &O::book),
          R::Argument("ENTRY", "an index or an exact name", &O::entry),
          R::Value("--offset", "N", "begin at byte N of the content (default 0)", &O::offset, kByteCount),
          R::Value("--length", "N", "write at most N bytes (default: to the end)", &O::length, kByteCount),
      },
      {},
      RunCat,
  });
}

CommandRow ExcerptCommand() {
  using O = ExcerptOptions;
  using R = OptionRow<O>;
  return Row(Command<O>{
      "excerpt",
      "print a paragraph of a compressed entry",
      "Prints the text of a compressed entry from byte POS (counted from 0) up to and including the end of its "
      "paragraph, the first </P> (in any case) within the same 4096-byte page, followed by <hr size=\"1\"> and "
      "a line feed. Without a paragraph end in that page it prints the rest of the page. ENTRY is an index or "
      "an exact name, as for 'cat'. Stored entries have no excerpt.",
      kExitStatus,
      {
          R::Argument("BOOK", "the book", &O::book),
          R::Argument("ENTRY", "an index or an exact name", &O::entry),
          R::Argument("POS", "a byte of the entry's content", &O::pos,
                      CLI::Range(int64_t{0}, int64_t{2147483647}).description("")),
      },
      {},
      RunExcerpt,
  });
}

CommandRow SendCommand() {
  using R = OptionRow<SendOptions>;
  return Row(Command<SendOptions>{
      "send",
      "put books onto a memory card or the REB1100 over USB",
      "Puts each SOURCE onto the memory card mounted at DIR (--card) or onto the REB1100 over USB (--usb, its "
      "memory or with --to-card its card). An RB book is checked first, as 'verify' checks it: a damaged book is "
      "refused unless --force is given. An EPUB, HTML or text source is written as an RB book on the way, as "
      "'create' writes it (--title, --author, --encoding, --input-encoding, --bw). A file named .rb that is no "
      "RB book is refused. On a card the books go into its top-level folder Books (made when missing; BOOKS or "
      "books is the same folder), where the devices find them when they are switched on. A book's file name is "
      "made from its title (in ASCII letters, digits, '-' and '_', at most 31 characters before .rb), else from "
      "the source's name; a book already on the card under that name is kept unless --force is given. The room "
      "is checked before anything is written, and each book is written under a temporary name, flushed to the "
      "card and renamed, so a card pulled out during the copy holds no half book under a book's name. Prints "
      "'SOURCE -> PLACE' for each book and the room before and after. The USB path was tested against an "
      "emulator of the device, not yet on a device: owners, please report how it goes.",
      kExitStatus,
      {
          R::Argument(
              "SOURCE", "RB books, or EPUB, HTML and text files",
              [](SendOptions & o) -> auto& { return o.sources.paths; }),
          R::Value("--card", "DIR", "where the memory card is mounted", &SendOptions::card),
          R::Flag("--usb", "send to the REB1100 over USB", &SendOptions::usb),
          R::Flag("--to-card", "with --usb: onto the device's memory card, not its memory", &SendOptions::toCard),
          R::Value(
              "--title", "TEXT", "a source's title, over its own",
              [](SendOptions & o) -> auto& { return o.making.title; }),
          R::Value(
              "--author", "TEXT", "a source's author, over its own",
              [](SendOptions & o) -> auto& { return o.making.author; }),
          R::Value(
              "--encoding", "CP",
              "the code page of a book made from a source: windows-1252 (default), windows-1251, iso-8859-1",
              [](SendOptions & o) -> auto& { return o.making.encoding; }),
          R::Value(
              "--input-encoding", "NAME", "the encoding of a text or HTML source",
              [](SendOptions & o) -> auto& { return o.making.inputEncoding; }),
          R::Flag(
              "--bw", "pictures of a source in black and white, for the first devices",
              [](SendOptions & o) -> auto& { return o.making.blackAndWhite; }),
          R::Flag("--force", "send a damaged book; replace a book of the same name on the card", &SendOptions::force),
          R::Flag("--dry-run", "say what would go where; write nothing", &SendOptions::dryRun),
          R::Flag(
              "--json", "write one JSON document to standard output",
              [](SendOptions & o) -> auto& { return o.sources.json; }),
          R::Flag(
              "-q,--quiet", "no report of books sent, no summary; errors only",
              [](SendOptions & o) -> auto& { return o.sources.quiet; }),
      },
      CheckSendOptions,
      RunSend,
  });
}

CommandRow DeviceCommand() {
  using R = OptionRow<DeviceOptions>;
  return Row(Command<DeviceOptions>{
      "device",
      "show the books on a memory card, or the REB1100's status",
      "With DIR, where a memory card is mounted: lists the books in its Books folder (file, title, author, size, "
      "and whether the book is sound, as 'verify' checks it) and the room left. With --usb: whether the REB1100 "
      "has a card in it and the room free in its memory and on its card. Exit status 1 when a book on the card "
      "is damaged or the card or device cannot be read.",
      kExitStatus,
      {
          R::Value("DIR", "", "where the memory card is mounted", &DeviceOptions::card),
          R::Flag("--usb", "the REB1100 over USB", &DeviceOptions::usb),
          R::Flag("--json", "write one JSON document to standard output", &DeviceOptions::json),
      },
      CheckDeviceOptions,
      RunDevice,
  });
}

CommandRow SearchCommand() {
  using R = OptionRow<SearchOptions>;
  const auto books = [](auto field) {
    return [field](SearchOptions & o) -> auto& { return std::invoke(field, o.books); };
  };
  // Books are optional: without them, those the index holds.
  const R bookArgument{"BOOK", "", "books (with -r also directories); default: those the index holds",
                       [](CLI::App& command, SearchOptions& o, const R& row) {
                         return command.add_option(row.names, o.books.paths, row.help)->type_name("");
                       }};
  return Row(Command<SearchOptions>{
      "search",
      "find the books that hold words or a phrase",
      "Prints the chapters of the books whose text matches QUERY, one line each: 'BOOK: TITLE: CHAPTER: "
      "...words around the match...', the match in colour on a terminal. All the words of QUERY must be in a "
      "chapter, in any order; \"a phrase\" in double quotes must be there as it stands; a word ending in * stands "
      "for every word that begins so. Case and accents are ignored in every code page the books use (CAFE finds "
      "caf\u00e9). Books are read once into an index kept in $XDG_CACHE_HOME/quarvel/ (else ~/.cache/quarvel/): a "
      "later search reads only the books that changed since, and finds a moved book again without reading it. "
      "Without BOOK, every book the index holds is searched. The index is a cache: deleting it loses nothing, and "
      "a damaged one is made again.",
      std::string(kBooksHelp) + "\nExit status: 0 a chapter matched, 1 none did, 2 a usage error.",
      {
          R::Argument("QUERY", "words, \"a phrase\", prefix*", &SearchOptions::query),
          bookArgument,
          R::Flag("-r,--recursive", "search the directories given for books", books(&BookOptions::recursive)),
          R::Value("-j,--jobs", "N", "threads that read books (default: the processor cores)",
                   books(&BookOptions::jobs), JobsCheck()),
          R::Flag("--json", "write one JSON document to standard output", books(&BookOptions::json)),
          R::Flag("-q,--quiet", "no progress; errors only", books(&BookOptions::quiet)),
          R::Value("--color", "WHEN", "mark matches in colour: auto (on a terminal), always, never",
                   &SearchOptions::color, CLI::IsMember({"auto", "always", "never"}).description("")),
      },
      {},
      RunSearch,
  });
}

// The commands in the order --help lists them: a line each.
std::vector<CommandRow> Table() {
  std::vector<CommandRow> table;
  table.push_back(InfoCommand());
  table.push_back(ListCommand());
  table.push_back(VerifyCommand());
  table.push_back(ExtractCommand());
  table.push_back(ConvertCommand());
  table.push_back(CreateCommand());
  table.push_back(SendCommand());
  table.push_back(DeviceCommand());
  table.push_back(MetaCommand());
  table.push_back(CatCommand());
  table.push_back(ExcerptCommand());
  table.push_back(SearchCommand());
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  quarvel::KeepFreedMemoryForReuse();
  // Files being written when the run is interrupted are not left behind.
  quarvel::RemoveTemporariesOnSignal();
  const ProgramTexts program{
      "Reads e-books in the RB container format: shows what a book holds, checks it, writes its entries as files or "
      "the whole book as an EPUB file; writes RB books from EPUB, HTML and text.",
      std::string("'quarvel-cli COMMAND --help' or 'quarvel-cli help COMMAND' describes a command;\n"
                  "the manual page quarvel-cli(1) tells everything.\n") +
          kExitStatus,
  };
  return RunCommandLine(program, Table(), argc, argv);
}
