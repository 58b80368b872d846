// SPDX-License-Identifier: MIT
#include "tests/support/RunProgram.h"

#include <sys/wait.h>

#include <cstdlib>

#include "testing/TempDir.h"

namespace quarvel::testsupport {

namespace {

// Inside single quotes the shell expands nothing; a quote in the text closes them, is escaped, and
// opens them again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                         const std::vector<std::string>& env) {
  TempDir capture;
  std::string command;
  if (!workDir.empty()) command += "cd " + Quote(workDir) + " && ";
  if (!env.empty()) command += "env ";
  for (const std::string& e : env) command += Quote(e) + " ";
  command += Quote(program);
  for (const std::string& a : args) command += " " + Quote(a);
  // Separate files keep the two streams apart, and /dev/null gives a program that reads its input
  // an immediate end.
  command += " >" + Quote(capture / "out") + " 2>" + Quote(capture / "err") + " </dev/null";
  const int raw = std::system(command.c_str());
  ProgramResult r;
  // Follows the shell's convention for signals: death by signal 9 gives 137.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  r.out = ReadFile(capture / "out");
  r.err = ReadFile(capture / "err");
  return r;
}

}  // namespace quarvel::testsupport
