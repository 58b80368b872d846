// SPDX-License-Identifier: MIT
#pragma once
// Runs a program through the shell and collects its exit status and output.

#include <string>
#include <vector>

namespace quarvel::testsupport {

struct ProgramResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` (each quoted for the shell), in `workDir` when
// given, with `env` assignments ("NAME=value") in front.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir = "", const std::vector<std::string>& env = {});

}  // namespace quarvel::testsupport
