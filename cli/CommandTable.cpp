// SPDX-License-Identifier: MIT
#include "cli/CommandTable.h"

#include <algorithm>
#include <iostream>
#include <map>

#include "base/Exceptions.h"
#include "cli/CliSupport.h"
#include "frontend/Config.h"
#include "frontend/Messages.h"

namespace quarvel::cli {

namespace {

constexpr char kProgram[] = "quarvel-cli";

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

// "quarvel-cli extract" for the command parsed, "quarvel-cli" before one.
std::string CommandPath(const CLI::App& app) {
  std::string path = kProgram;
  const CLI::App* at = &app;
  for (;;) {
    const auto parsed = at->get_subcommands();
    if (parsed.empty()) break;
    at = parsed.front();
    path += " " + at->get_name();
  }
  return path;
}

// A usage error of `path` ("quarvel-cli extract") on standard error, with
// the help to read; returns the exit status.
int UsageFailure(const std::string& path, const EQuarvelError& error, const std::string& helpOf = {}) {
  std::cerr << path << ": " << frontend::UsageText(error) << "\n"
            << "Try '" << (helpOf.empty() ? path : helpOf) << " --help'.\n";
  return kExitUsage;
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
  // its summary.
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
      usage = lead + kProgram + " " + usage.substr(lead.size());
    return usage;
  }

 private:
  std::map<const CLI::App*, std::string> long_;
};

}  // namespace

std::string BooksFooter() { return std::string(kBooksHelp) + "\n" + kExitStatus; }

CLI::Validator JobsCheck() { return CLI::Range(1, kMaxJobs).description(""); }

namespace {
char** commandLine = nullptr;
}  // namespace

char** CommandLineArguments() { return commandLine; }

int RunCommandLine(const ProgramTexts& program, const std::vector<CommandRow>& table, int argc, char** argv) {
  commandLine = argv;
  CLI::App app(program.description, kProgram);
  const auto formatter = std::make_shared<Formatter>();
  app.formatter(formatter);
  app.set_version_flag("--version", std::string(kProgram) + " " + config::kProjectVersion,
                       "print the version and exit");
  app.set_help_flag("-h,--help", "print this help and exit");
  app.require_subcommand(1);
  app.footer(program.footer);

  // Each command's parser and, once parsed, its run.
  std::vector<std::pair<CLI::App*, BoundCommand>> commands;
  for (const CommandRow& row : table) {
    CLI::App* command = app.add_subcommand(row.name, row.summary);
    formatter->Describe(command, row.description);
    command->footer(row.footer);
    commands.emplace_back(command, row.bind(*command));
  }
  std::string helpTopic;
  CLI::App* help = app.add_subcommand("help", "describe a command");
  help->add_option("COMMAND", helpTopic, "the command")->type_name("");
  for (CLI::App* command : app.get_subcommands({})) {
    command->group("Commands");
    command->set_help_flag("-h,--help", "print this help and exit");
  }

  // CLI11 would only say that a command is required.
  const auto all = app.get_subcommands({});
  if (argc >= 2) {
    const std::string first = argv[1];
    const bool isOption = first[0] == '-';
    if (isOption ? first != "-h" && first != "--help" && first != "--version"
                 : std::none_of(all.begin(), all.end(), [&](const CLI::App* c) { return c->check_name(first); }))
      return UsageFailure(kProgram,
                          EUsageError("unknown " + std::string(isOption ? "option" : "command") + " '" + first + "'"));
    for (const CLI::App* command : all) {
      if (!command->check_name(first)) continue;
      const std::string fault = GluedValueFault(*command, std::vector<std::string>(argv + 2, argv + argc));
      if (!fault.empty()) return UsageFailure(std::string(kProgram) + " " + command->get_name(), EUsageError(fault));
      break;
    }
  }
  BoundCommand* chosen = nullptr;
  try {
    app.parse(argc, argv);
    for (auto& [command, bound] : commands)
      if (command->parsed()) chosen = &bound;
    if (chosen != nullptr) chosen->check();
  } catch (const CLI::CallForHelp&) {
    const std::string path = CommandPath(app);
    const CLI::App* at = &app;
    while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
    std::cout << formatter->make_help(at, at == &app ? path : at->get_name(), CLI::AppFormatMode::Normal);
    return kExitOk;
  } catch (const CLI::CallForVersion&) {
    std::cout << app.version() << "\n";
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    if (argc < 2) {
      std::cerr << formatter->make_help(&app, kProgram, CLI::AppFormatMode::Normal);
      return kExitUsage;
    }
    return UsageFailure(CommandPath(app), EUsageError(e.what()));
  } catch (const EQuarvelError& e) {
    // A check refuses what the options say; anything else it meets is a
    // failure of the run.
    if (e.Cause() == ErrorCause::Usage || e.Subject() == ErrorSubject::Option) return UsageFailure(CommandPath(app), e);
    std::cerr << kProgram << ": " << frontend::CommandReason(e) << "\n";
    return kExitFailure;
  }

  if (help->parsed()) {
    if (helpTopic.empty()) {
      std::cout << formatter->make_help(&app, kProgram, CLI::AppFormatMode::Normal);
      return kExitOk;
    }
    for (const CLI::App* command : all) {
      if (command->get_name() != helpTopic) continue;
      std::cout << formatter->make_help(command, command->get_name(), CLI::AppFormatMode::Normal);
      return kExitOk;
    }
    return UsageFailure(std::string(kProgram) + " help", EUsageError("no command '" + helpTopic + "'"), kProgram);
  }

  const int status = chosen != nullptr ? chosen->run(std::cout, std::cerr) : kExitFailure;
  // The commands report a failed write themselves; this is for one that
  // only shows up when the last bytes are flushed.
  std::cout.flush();
  if (!std::cout && status == kExitOk) {
    std::cerr << kProgram << ": " << frontend::CommandReason(StandardOutputError()) << "\n";
    return kExitFailure;
  }
  return status;
}

}  // namespace quarvel::cli
