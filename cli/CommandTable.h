// SPDX-License-Identifier: MIT
#pragma once
// quarvel-cli's command line as a table of commands. Each row says all there
// is of a command -- its name, a one-line summary, its long description, its
// options and arguments with their value names and help, the check of its
// options and its run -- and the parser, --help, 'help COMMAND' and the
// list of commands are all made from the table. Adding a command is adding a
// row: a function that gives it, in the file of the command or in
// cli/main.cpp, which lists them.

#include <CLI/CLI.hpp>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/Commands.h"

namespace quarvel::cli {

template <typename T>
inline constexpr bool IsList = false;
template <typename T>
inline constexpr bool IsList<std::vector<T>> = true;

// One option or argument of a command whose options are held in an O.
template <typename O>
struct OptionRow {
  std::string names;      // "-o,--output"; an argument: its name, "BOOK"
  std::string valueName;  // what --help shows after the option ("DIR"); empty for flags and arguments
  std::string help;
  // Adds it to `command`, bound to its field of `options`.
  std::function<CLI::Option*(CLI::App& command, O& options, const OptionRow& row)> add;

  // A flag: `field(options)` is a bool, set when the flag is given.
  template <typename Field>
  static OptionRow Flag(std::string names, std::string help, Field field) {
    return {std::move(names), "", std::move(help), [field](CLI::App& command, O& options, const OptionRow& row) {
              return command.add_flag(row.names, std::invoke(field, options), row.help);
            }};
  }
  // An option with a value (each time it is given, for a list of values).
  template <typename Field>
  static OptionRow Value(std::string names, std::string valueName, std::string help, Field field,
                         std::optional<CLI::Validator> check = std::nullopt) {
    return {std::move(names), std::move(valueName), std::move(help),
            [field, check](CLI::App& command, O& options, const OptionRow& row) {
              auto& value = std::invoke(field, options);
              CLI::Option* option = command.add_option(row.names, value, row.help)->type_name(row.valueName);
              // "--set A=1 B=2" is one value and a stray argument, never two values.
              if constexpr (IsList<std::remove_reference_t<decltype(value)>>) option->allow_extra_args(false);
              if (check) option->check(*check);
              return option;
            }};
  }
  // A required argument; a list takes all the arguments left.
  template <typename Field>
  static OptionRow Argument(std::string name, std::string help, Field field,
                            std::optional<CLI::Validator> check = std::nullopt) {
    return {std::move(name), "", std::move(help), [field, check](CLI::App& command, O& options, const OptionRow& row) {
              CLI::Option* option =
                  command.add_option(row.names, std::invoke(field, options), row.help)->required()->type_name("");
              if (check) option->check(*check);
              return option;
            }};
  }
};

// A command whose options are held in an O.
template <typename O>
struct Command {
  std::string name;
  std::string summary;      // one line, in the list of commands
  std::string description;  // what the command's own help begins with
  std::string footer;       // what it ends with: the books, the exit status
  std::vector<OptionRow<O>> options;
  // Raises EUsageError, or an error whose subject is an option, for options
  // the command cannot take; empty when the parser's checks are all.
  std::function<void(const O&)> check;
  // Does the work; returns the exit status.
  std::function<int(const O& options, std::ostream& out, std::ostream& err)> run;
};

// The parsed command, ready to run.
struct BoundCommand {
  std::function<void()> check;
  std::function<int(std::ostream& out, std::ostream& err)> run;
};

// A row of the table, whatever its command's options are.
struct CommandRow {
  std::string name, summary, description, footer;
  // Adds the command's options to `command`, bound to options of their own
  // that the result holds.
  std::function<BoundCommand(CLI::App& command)> bind;
};

template <typename O>
CommandRow Row(Command<O> command) {
  CommandRow row{command.name, command.summary, command.description, command.footer, {}};
  row.bind = [command = std::move(command)](CLI::App& app) {
    auto options = std::make_shared<O>();
    for (const OptionRow<O>& option : command.options) option.add(app, *options, option);
    return BoundCommand{
        [options, check = command.check] {
          if (check) check(*options);
        },
        [options, run = command.run](std::ostream& out, std::ostream& err) { return run(*options, out, err); }};
  };
  return row;
}

// --- What rows share -----------------------------------------------------------------

inline constexpr char kExitStatus[] = "Exit status: 0 done, 1 a book or the work failed, 2 a usage error.";
inline constexpr char kBooksHelp[] = "Books are files in the RB container format. With -r, a directory given\n"
                                     "is searched, with the directories beneath it, for files that begin like\n"
                                     "an RB book, whatever their names; other files (a Ruby script named x.rb)\n"
                                     "are passed over. A book that fails is reported on standard error and the\n"
                                     "others are still done.";
// The footer of a command that takes books: kBooksHelp and kExitStatus.
std::string BooksFooter();

// The most threads --jobs accepts, and its check: 1 to that.
inline constexpr int kMaxJobs = 256;
CLI::Validator JobsCheck();

// The options of every command that takes books (BOOK..., -r, -j, --json,
// -q), bound to the BookOptions `books(options)` gives of its options.
template <typename O, typename Books>
std::vector<OptionRow<O>> BookRows(Books books) {
  using R = OptionRow<O>;
  const auto part = [books](auto field) {
    return [ books, field ](O & options) -> auto& { return std::invoke(field, std::invoke(books, options)); };
  };
  return {
      R::Argument("BOOK", "books (with -r also directories)", part(&BookOptions::paths)),
      R::Flag("-r,--recursive", "search the directories given for books", part(&BookOptions::recursive)),
      R::Value("-j,--jobs", "N", "threads to work with (default: as the work calls for, at most the cores)",
               part(&BookOptions::jobs), JobsCheck()),
      R::Flag("--json", "write one JSON document to standard output", part(&BookOptions::json)),
      R::Flag("-q,--quiet", "no progress, no summary, no report of books done; errors only", part(&BookOptions::quiet)),
  };
}

// `first`, then `then`: shared rows and a command's own.
template <typename T>
std::vector<T> Joined(std::vector<T> first, std::vector<T> then) {
  first.insert(first.end(), std::make_move_iterator(then.begin()), std::make_move_iterator(then.end()));
  return first;
}

// The program as a whole: what its help begins and ends with.
struct ProgramTexts {
  std::string description;
  std::string footer;
};

// Reads the command line `argv` by `table` and runs the command it names,
// or help; returns the exit status (2 for a usage error, said on standard
// error with a pointer to the command's --help).
int RunCommandLine(const ProgramTexts& program, const std::vector<CommandRow>& table, int argc, char** argv);

// The command line RunCommandLine was given, as it was given (ending in a
// null pointer): for a command that hands it on whole.
char** CommandLineArguments();

}  // namespace quarvel::cli
