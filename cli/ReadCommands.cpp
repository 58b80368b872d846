// quarvel-cli cat and excerpt: one entry's bytes, and the paragraph excerpt
// of one page, without extracting anything.

#include <limits>
#include <ostream>

#include "base/Exceptions.h"
#include "cli/CliSupport.h"
#include "cli/Commands.h"
#include "reader/EntryContent.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

namespace quarvel::cli {

const char kCatHelp[] =
    "Usage: quarvel-cli cat BOOK ENTRY [--offset N] [--length N]\n"
    "\n"
    "Writes the content of one entry to standard output, byte for byte: a\n"
    "stored entry as stored, a compressed entry inflated (zero bytes and all).\n"
    "ENTRY is an index 1 .. the number of entries, as 'list' shows them, or an\n"
    "exact entry name; of several entries with that name the last is taken,\n"
    "the one 'extract' leaves on disk.\n"
    "\n"
    "  --offset N  begin at byte N of the content (default 0)\n"
    "  --length N  write at most N bytes (default: to the end)\n"
    "\n"
    "Only the pages that hold the range are read. Should the book fail part\n"
    "way, the bytes before the fault have been written when the error is\n"
    "reported.\n";

const char kExcerptHelp[] =
    "Usage: quarvel-cli excerpt BOOK ENTRY POS\n"
    "\n"
    "Prints the text of a compressed entry from byte POS (counted from 0) up\n"
    "to and including the end of its paragraph, the first </P> (in any case)\n"
    "within the same 4096-byte page, followed by <hr size=\"1\"> and a line\n"
    "feed. Without a paragraph end in that page it prints the rest of the\n"
    "page. ENTRY is an index or an exact name, as for 'cat'. Stored entries\n"
    "have no excerpt.\n";

namespace {

// A decimal number of digits only, or nothing when it is not one or exceeds
// `max`.
std::optional<int64_t> ParseCount(const std::string& text, int64_t max) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

// The index of the entry ENTRY names: a number in 1 .. Nfiles is an index,
// anything else an exact name (the last entry of that name).
int32_t FindEntry(const Trbfile& book, const std::string& path, const std::string& entry) {
  const std::optional<int64_t> number = ParseCount(entry, book.Nfiles());
  if (number && *number >= 1) return static_cast<int32_t>(*number);
  for (int32_t i = book.Nfiles(); i >= 1; --i)
    if (book.EntryName(i) == entry) return i;
  throw BookError(path, "no entry \"" + entry + "\" (give a name or an index 1 .. " +
                            std::to_string(book.Nfiles()) + ")");
}


}  // namespace

int RunCat(const Args& args, std::ostream& out, std::ostream& err) {
  return Guarded("cat", err, [&] {
    const ParsedArgs parsed = ParseArgs(args, {{{"--offset"}, true}, {{"--length"}, true}}, 2, 2);
    const auto count = [&](const char* option, int64_t fallback) {
      const std::optional<std::string> text = parsed.Option(option);
      if (!text) return fallback;
      const std::optional<int64_t> value = ParseCount(*text, std::numeric_limits<int64_t>::max() / 10);
      if (!value) throw UsageError(std::string("option '") + option + "' needs a number of bytes, not '" + *text + "'");
      return *value;
    };
    const int64_t offset = count("--offset", 0);
    const int64_t length = count("--length", std::numeric_limits<int64_t>::max());
    const std::string& path = parsed.positional[0];
    const auto book = OpenBook(path);
    const int32_t index = FindEntry(*book, path, parsed.positional[1]);
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // the bytes exactly, line ends included
#endif
    try {
      EntryContent content(book->Filename(), {book->EntryName(index), book->EntryLength(index),
                                              book->EntryOffset(index), book->EntryType(index)});
      content.Read(offset, length, [&](const char* data, size_t size) {
        out.write(data, static_cast<std::streamsize>(size));
      });
    } catch (EQuarvelError& e) {
      out.flush();
      e.PrependContext(EntryErrorContext("Cannot read", index, book->EntryName(index), book->Filename()));
      throw;
    }
    out.flush();
    if (!out) throw BookError(path, "cannot write to standard output");
    return kExitOk;
  });
}

int RunExcerpt(const Args& args, std::ostream& out, std::ostream& err) {
  return Guarded("excerpt", err, [&] {
    const ParsedArgs parsed = ParseArgs(args, {}, 3, 3);
    const std::string& path = parsed.positional[0];
    const std::optional<int64_t> pos = ParseCount(parsed.positional[2], std::numeric_limits<int32_t>::max());
    if (!pos) throw UsageError("POS must be a number from 0 to 2147483647, not '" + parsed.positional[2] + "'");
    const auto book = OpenBook(path);
    const int32_t index = FindEntry(*book, path, parsed.positional[1]);
    // The reader passes over stored entries without a word; say why.
    if (book->EntryType(index) != rb::kTypeCompressed)
      throw BookError(path, "entry " + std::to_string(index) + " \"" + book->EntryName(index) +
                                "\" is stored, not compressed: it has no excerpt");
    book->ExtractOffset(index, static_cast<int32_t>(*pos));
    out << book->Excerpt() << "\n";
    return kExitOk;
  });
}

}  // namespace quarvel::cli
