#pragma once
// The commands of quarvel-cli. Each takes its arguments (without the command
// name) and returns the exit status: 0 done, 1 the book or the work failed,
// 2 a usage error.

#include <iosfwd>
#include <string>
#include <vector>

namespace quarvel::cli {

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* summary;
  const char* help;  // full usage text of the command
  int (*run)(const Args& args, std::ostream& out, std::ostream& err);
};

// All commands, in the order `--help` lists them.
const std::vector<Command>& AllCommands();

int RunInfo(const Args& args, std::ostream& out, std::ostream& err);
int RunList(const Args& args, std::ostream& out, std::ostream& err);
int RunExtract(const Args& args, std::ostream& out, std::ostream& err);

// cli/ReadCommands.cpp
extern const char kCatHelp[];
extern const char kExcerptHelp[];
int RunCat(const Args& args, std::ostream& out, std::ostream& err);
int RunExcerpt(const Args& args, std::ostream& out, std::ostream& err);

// cli/ConvertCommand.cpp
extern const char kConvertHelp[];
int RunConvert(const Args& args, std::ostream& out, std::ostream& err);

}  // namespace quarvel::cli
