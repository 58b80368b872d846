// quarvel-cli: the reader's work for scripts and headless use.

#include <iostream>

#include "cli/CliSupport.h"
#include "cli/Commands.h"

namespace {

void PrintUsage(std::ostream& out) {
  out << "Usage: quarvel-cli COMMAND [ARGS]\n"
         "\n"
         "Reads e-books in the RB container format.\n"
         "\n"
         "Commands:\n";
  for (const auto& c : quarvel::cli::AllCommands()) {
    std::string name = c.name;
    name.resize(10, ' ');
    out << "  " << name << c.summary << "\n";
  }
  out << "\n"
         "'quarvel-cli COMMAND --help' describes a command.\n"
         "Exit status: 0 done, 1 the book or the work failed, 2 a usage error.\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quarvel::cli;
  std::ios::sync_with_stdio(false);
  if (argc < 2) {
    PrintUsage(std::cerr);
    return kExitUsage;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h" || first == "help") {
    PrintUsage(std::cout);
    return kExitOk;
  }
  for (const auto& c : AllCommands()) {
    if (first != c.name) continue;
    const Args args(argv + 2, argv + argc);
    if (WantsHelp(args)) {
      std::cout << c.help;
      return kExitOk;
    }
    const int status = c.run(args, std::cout, std::cerr);
    std::cout.flush();
    return status;
  }
  std::cerr << "quarvel-cli: unknown command '" << first << "'\n"
            << "Try 'quarvel-cli --help'.\n";
  return kExitUsage;
}
