/*
 * Runs a command line through /bin/sh in a forked child whose output goes to files in a scratch
 * directory. The files are read only after the shell has ended, so large output cannot fill a pipe
 * and block the command.
 */
#include "support/run_program.hpp"

#include "support/ends_with_parent.hpp"
#include "support/temporary_directory.hpp"

#include <sys/wait.h>

#include <cerrno>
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

// A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
// reopens them: it's becomes 'it'\''s'.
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
  // As std::system runs it, but ending with the test program.
  const pid_t test_program = ::getpid();
  const pid_t shell = ::fork();
  if (shell == 0) {
    end_with_parent(test_program);
    ::execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = -1;
  if (shell > 0) {
    while (::waitpid(shell, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ProgramRun run;
  // A failed fork or a shell killed by a signal gives -1.
  run.exit_code = shell > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = slurp(dir / "out");
  run.err = slurp(dir / "err");
  return run;
}

}  // namespace tidewharf::testing_support
