#pragma once
// Runs a shell command line to its end and captures its standard output,
// standard error and exit code, for tests of the real program.

#include <string>

namespace tidewharf::testing_support {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

ProgramRun run_program(const std::string& command_line);

// Quotes one argument for /bin/sh.
std::string shell_quote(const std::string& argument);

}  // namespace tidewharf::testing_support
