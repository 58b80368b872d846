// SPDX-License-Identifier: MIT
#pragma once
// quarvel-cli's command line as a table of commands. Each row says all there
// is of a command -- its name, a one-line summary, its long description, its
// options and arguments with their value names and help, the check of its
// options and its run -- and the parser, --help, 'help COMMAND' and the
// list of commands are all made from the table. Adding a command is adding a
// row (cli/main.cpp holds the table).

#include <CLI/CLI.hpp>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

// The program as a whole: what its help begins and ends with.
struct ProgramTexts {
  std::string description;
  std::string footer;
};

// Reads the command line `argv` by `table` and runs the command it names,
// or help; returns the exit status (2 for a usage error, said on standard
// error with a pointer to the command's --help).
int RunCommandLine(const ProgramTexts& program, const std::vector<CommandRow>& table, int argc, char** argv);

}  // namespace quarvel::cli
