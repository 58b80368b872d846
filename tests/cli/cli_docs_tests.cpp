// SPDX-License-Identifier: MIT
// quarvel-cli's command line against what is written about it: the bash
// completion and the manual page name every command and every option of
// each, and nothing else, and every value the completion offers is one the
// command takes. The commands and their options are read from --help, so a
// command added to the table is checked with the rest.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/TempDir.h"
#include "tests/support/Cli.h"

namespace quarvel {
namespace {

using testsupport::Cli;
using testsupport::ProgramResult;
using testsupport::TempDir;
using Names = std::set<std::string>;

const std::string kCompletion = std::string(QUARVEL_SOURCE_DIR) + "/data/completion/quarvel-cli";
const std::string kManual = std::string(QUARVEL_SOURCE_DIR) + "/data/man/quarvel-cli.1.scd";
// What stands for the program itself rather than a command.
const std::string kProgram = "quarvel-cli";

// The rows of section `title` ("Options:") of a help text: the words of each
// line indented by two blanks, up to the first line that is not.
std::vector<std::vector<std::string>> HelpRows(const std::string& help, const std::string& title) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(help);
  std::string line;
  bool in = false;
  while (std::getline(lines, line)) {
    if (!in) {
      in = line == title;
      continue;
    }
    if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') break;
    std::istringstream words(line);
    std::vector<std::string>& row = rows.emplace_back();
    for (std::string word; words >> word;) row.push_back(word);
  }
  return rows;
}

// A command (or the program, kProgram) as its --help says.
struct Usage {
  Names options;  // every name: "-o", "--output"
  Names valued;   // the names of the options that take a value
  int arguments = 0;
};

Usage UsageIn(const std::string& help) {
  Usage usage;
  static const std::regex valueName("[A-Z][A-Z0-9_=]*");
  for (const auto& row : HelpRows(help, "Options:")) {
    std::stringstream names(row.front());
    const bool valued = row.size() > 1 && std::regex_match(row[1], valueName);
    for (std::string name; std::getline(names, name, ',');) {
      usage.options.insert(name);
      if (valued) usage.valued.insert(name);
    }
  }
  usage.arguments = static_cast<int>(HelpRows(help, "Arguments:").size());
  return usage;
}

// The program and every command, by name, as --help lists them.
std::map<std::string, Usage> CommandLine() {
  const ProgramResult top = Cli({"--help"});
  EXPECT_EQ(top.status, 0);
  std::map<std::string, Usage> commands = {{kProgram, UsageIn(top.out)}};
  for (const auto& row : HelpRows(top.out, "Commands:")) {
    const ProgramResult help = Cli({row.front(), "--help"});
    EXPECT_EQ(help.status, 0) << row.front();
    commands[row.front()] = UsageIn(help.out);
  }
  return commands;
}

// What the completion offers for `words` (the program's name first, the
// word being completed last), run in `dir`.
Names Completed(const std::vector<std::string>& words, const std::string& dir) {
  std::vector<std::string> args = {"--norc",
                                   "--noprofile",
                                   "-c",
                                   "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _quarvel_cli; "
                                   "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                   "bash",
                                   kCompletion};
  args.insert(args.end(), words.begin(), words.end());
  const ProgramResult r = testsupport::RunProgram("bash", args, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  Names offered;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) offered.insert(line);
  return offered;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of the manual page's section `heading` ("# COMMANDS").
std::vector<std::string> ManualSection(const std::string& manual, const std::string& heading) {
  std::vector<std::string> section;
  std::istringstream lines(manual);
  bool in = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("# ", 0) == 0)
      in = line == heading;
    else if (in)
      section.push_back(line);
  }
  return section;
}

// Every "*--name*" and "*-n*" on `line`.
Names OptionsOn(const std::string& line) {
  static const std::regex option(R"(\*(--?[A-Za-z0-9][A-Za-z0-9-]*)\*)");
  Names names;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), option); it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

// The manual's options of the program and of each command: under a heading
// "## Options of every command", "## Options of quarvel-cli without a
// command" or "## Options of info, list and verify", each term (a line that
// begins with an option) names options of those.
std::map<std::string, Names> ManualOptions(const std::string& manual, const Names& commands) {
  std::map<std::string, Names> options;
  std::vector<std::string> of;
  for (const std::string& line : ManualSection(manual, "# OPTIONS")) {
    if (line.rfind("## ", 0) == 0) {
      of.clear();
      if (line.find("without a command") != std::string::npos) {
        of.push_back(kProgram);
      } else if (line.find("every command") != std::string::npos) {
        of.assign(commands.begin(), commands.end());
      } else {
        static const std::regex word("[a-z][a-z-]*");
        for (auto it = std::sregex_iterator(line.begin(), line.end(), word); it != std::sregex_iterator(); ++it)
          if (commands.count(it->str()) > 0) of.push_back(it->str());
      }
      EXPECT_FALSE(of.empty()) << "a heading that names no command: " << line;
      continue;
    }
    if (line.rfind("*-", 0) != 0) continue;
    for (const std::string& name : OptionsOn(line))
      for (const std::string& command : of) options[command].insert(name);
  }
  return options;
}

TEST(CliDocs, TheCompletionNamesEveryCommandAndOptionAndNoOthers) {
  TempDir empty;  // where completing a file name offers nothing
  const std::map<std::string, Usage> commands = CommandLine();
  Names names;
  for (const auto& [name, usage] : commands)
    if (name != kProgram) names.insert(name);
  EXPECT_EQ(Completed({kProgram, ""}, empty.path().string()), names);
  for (const auto& [name, usage] : commands) {
    const std::vector<std::string> words =
        name == kProgram ? std::vector<std::string>{kProgram, "-"} : std::vector<std::string>{kProgram, name, "-"};
    EXPECT_EQ(Completed(words, empty.path().string()), usage.options) << name;
  }
}

// Each value the completion offers after an option is one the command takes:
// given it, the command line is no usage error (the book given, "1", is not
// there, so nothing is read or written).
TEST(CliDocs, EveryValueTheCompletionOffersIsTaken) {
  TempDir empty;
  Names offeredAfter;
  for (const auto& [name, usage] : CommandLine()) {
    if (name == kProgram) continue;
    for (const std::string& option : usage.valued) {
      for (const std::string& value : Completed({kProgram, name, option, ""}, empty.path().string())) {
        offeredAfter.insert(name + " " + option);
        std::vector<std::string> args = {name, option, value};
        args.insert(args.end(), static_cast<size_t>(usage.arguments), "1");
        const ProgramResult r = Cli(args, empty.path().string());
        EXPECT_NE(r.status, 2) << name << " " << option << " " << value << ": " << r.err;
      }
    }
  }
  // The code pages are offered where they are asked for.
  EXPECT_EQ(offeredAfter.count("convert --encoding"), 1u);
  EXPECT_EQ(offeredAfter.count("create --encoding"), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
}

TEST(CliDocs, TheManualPageNamesEveryCommandAndOptionAndNoOthers) {
  const std::string manual = ReadText(kManual);
  ASSERT_FALSE(manual.empty());
  const std::map<std::string, Usage> commands = CommandLine();
  Names names;
  for (const auto& [name, usage] : commands)
    if (name != kProgram) names.insert(name);

  // Each command has its term under COMMANDS ("*info* _BOOK_..."), and the
  // synopsis names the commands there are.
  static const std::regex term(R"(^\*([a-z][a-z-]*)\*)");
  Names described, synopsis;
  for (const std::string& line : ManualSection(manual, "# COMMANDS"))
    if (std::smatch m; std::regex_search(line, m, term)) described.insert(m[1]);
  EXPECT_EQ(described, names);
  static const std::regex word(R"(\*([a-z][a-z-]*)\*)");
  for (const std::string& line : ManualSection(manual, "# SYNOPSIS"))
    for (auto it = std::sregex_iterator(line.begin(), line.end(), word); it != std::sregex_iterator(); ++it)
      if ((*it)[1] != kProgram) synopsis.insert((*it)[1]);
  EXPECT_EQ(synopsis, names);

  std::map<std::string, Names> options = ManualOptions(manual, names);
  for (const auto& [name, usage] : commands) EXPECT_EQ(options[name], usage.options) << name;
}

}  // namespace
}  // namespace quarvel
