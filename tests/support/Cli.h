// SPDX-License-Identifier: MIT
#pragma once
// quarvel-cli from outside, for the suites the build gives its path
// (QUARVEL_CLI).

#include <string>
#include <vector>

#include "tests/support/RunProgram.h"

namespace quarvel::testsupport {

// Runs quarvel-cli with `args`, in `workDir` when given.
inline ProgramResult Cli(const std::vector<std::string>& args, const std::string& workDir = "") {
  return RunProgram(QUARVEL_CLI, args, workDir);
}

}  // namespace quarvel::testsupport
