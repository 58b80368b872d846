#pragma once
// What the commands share: argument parsing, opening a book, reporting.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "reader/rbfile.h"

namespace quarvel::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// A command line that does not fit the command's usage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure about a book, reported as "quarvel-cli: BOOK: reason".
class BookError : public std::runtime_error {
 public:
  BookError(std::string book, const std::string& reason) : std::runtime_error(reason), book(std::move(book)) {}
  std::string book;
};

// The arguments of one command: positional ones, flags and options with a
// value. Raises UsageError for an unknown option, a missing value or a wrong
// number of positional arguments.
struct ParsedArgs {
  std::vector<std::string> positional;
  std::vector<std::string> flags;  // given flags, e.g. "--all"
  std::vector<std::pair<std::string, std::string>> options;

  bool Has(const std::string& flag) const;
  std::optional<std::string> Option(const std::string& name) const;
};

struct OptionSpec {
  std::vector<std::string> names;  // e.g. {"-o", "--output"}; the first is canonical
  bool takesValue;
};

ParsedArgs ParseArgs(const Args& args, const std::vector<OptionSpec>& options, size_t minPositional,
                     size_t maxPositional);

// True when the arguments ask for help.
bool WantsHelp(const Args& args);

// A reader with `path` probed. Raises BookError with the reader's error text
// (and, for a file that cannot be opened, the system's reason).
std::unique_ptr<Trbfile> OpenBook(const std::string& path);

// Why `reader` could not probe its book: its error text, and for a
// file that cannot be opened, the system's reason.
std::string ProbeFailure(const Trbfile& reader);

// Runs `body`, turning our errors into messages on `err` and exit statuses.
int Guarded(const char* command, std::ostream& err, const std::function<int()>& body);

// Inside a catch block: the error being handled as one line, the way it
// follows "quarvel-cli: " -- a BookError as "BOOK: reason", any other by its
// message -- with control characters escaped.
std::string CurrentFailureText();

}  // namespace quarvel::cli
