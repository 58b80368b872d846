// SPDX-License-Identifier: MIT
// quarvel-cli is built twice from one table of commands. quarvel-cli itself
// does the commands that read books (info, list, verify, extract, cat,
// excerpt) and links none of the libraries the others need (libxml2 with
// ICU, libzip, OpenSSL, SQLite), so that it starts as fast as a small C
// program: loading and relocating those took most of its start-up. It hands
// the other commands (convert, create, meta, send, device, search) to its
// other half, quarvel-cli-full, which has them all: this file takes their
// place in quarvel-cli. The command line goes on as it was given, already
// checked against the table here and checked again there in full, so that
// help, errors and exit statuses are the same whichever half answers.

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "base/Exceptions.h"
#include "base/FileOps.h"
#include "cli/CliSupport.h"
#include "cli/CommandTable.h"
#include "cli/Commands.h"
#include "cli/DeviceCommands.h"
#include "cli/SearchCommand.h"
#include "frontend/Config.h"
#include "frontend/Messages.h"

namespace quarvel::cli {

namespace {

constexpr char kOtherHalf[] = "quarvel-cli-full";

// Replaces this process with the other half, given the same command line;
// returns only when that cannot be done, with the exit status of a failure.
int RunElsewhere(std::ostream& err) {
  const std::string path = ProgramDirectory() + "/" + config::kLibexecDirFromProgram + "/" + kOtherHalf;
  std::cout.flush();
  execv(path.c_str(), CommandLineArguments());
  const EInOutError error("cannot run " + Quoted(path) + ", which does this command", errno);
  err << "quarvel-cli: " << frontend::CommandReason(error) << "\n";
  return kExitFailure;
}

}  // namespace

int RunConvert(const ConvertCommandOptions&, std::ostream&, std::ostream& err) { return RunElsewhere(err); }
int RunCreate(const CreateOptions&, std::ostream&, std::ostream& err) { return RunElsewhere(err); }
int RunMeta(const MetaOptions&, std::ostream&, std::ostream& err) { return RunElsewhere(err); }
int RunSend(const SendOptions&, std::ostream&, std::ostream& err) { return RunElsewhere(err); }
int RunDevice(const DeviceOptions&, std::ostream&, std::ostream& err) { return RunElsewhere(err); }
int RunSearch(const SearchOptions&, std::ostream&, std::ostream& err) { return RunElsewhere(err); }

// The other half checks these with the libraries they need.
void CheckConvertOptions(const ConvertCommandOptions&) {}
void CheckCreateOptions(const CreateOptions&) {}
void CheckMetaOptions(const MetaOptions&) {}
void CheckSendOptions(const SendOptions&) {}
void CheckDeviceOptions(const DeviceOptions&) {}

}  // namespace quarvel::cli
