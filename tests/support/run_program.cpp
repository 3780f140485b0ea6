#include "support/run_program.hpp"

#include "support/temporary_directory.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tidewharf::testing_support {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string shell_quote(const std::string& argument) {
  std::string quoted = "'";
  for (char c : argument) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

ProgramRun run_program(const std::string& command_line) {
  TemporaryDirectory scratch{"tidewharf-run"};
  const std::filesystem::path& dir = scratch.path;
  std::string full = "(" + command_line + ") >" + shell_quote((dir / "out").string()) + " 2>" +
                     shell_quote((dir / "err").string()) + " </dev/null";
  int status = std::system(full.c_str());
  ProgramRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = slurp(dir / "out");
  run.err = slurp(dir / "err");
  return run;
}

}  // namespace tidewharf::testing_support
