// The real program: exit codes, what reaches standard output, and the log
// line format on standard error.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/server_process.hpp"
#include "support/run_program.hpp"

namespace tidewharf {
namespace {

using testing_support::run_program;
using testing_support::ServerProcess;
using testing_support::shell_quote;

std::string server(const std::string& args) { return shell_quote(TIDEWHARF_SERVER_BIN) + " " + args; }

TEST(ProcessEntry, VersionAndHelpGoToStandardOutputOnly) {
  auto version = run_program(server("--version"));
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "TideWharf 0.1.0\n");
  EXPECT_EQ(version.err, "");

  auto help = run_program(server("--help --port abc"));
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("TideWharf 0.1.0\n\nUsage: tidewharf [options]\n", 0), 0u);
}

TEST(ProcessEntry, FailureIsOneErrorLineAndExitCodeOne) {
  auto run = run_program(server("--port 65536"));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  std::regex line(
      R"(^\d+\.\d{3} ERROR The port must be between 0 and 65535\.: number too large to fit in target type\n$)");
  EXPECT_TRUE(std::regex_match(run.err, line)) << run.err;

  auto unknown = run_program(server("--DEBUG"));
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("ERROR Unknown option --DEBUG. Use --help to list the options.\n"),
            std::string::npos);
}

TEST(ProcessEntry, ClosedOutputPipeEndsQuietlyWithZero) {
  // head closes the pipe after one byte; the rest of the licence text then
  // meets a broken pipe.
  auto run = run_program("bash -c " + shell_quote(server("--licenses") +
                                                  " | head -c1 >/dev/null; exit ${PIPESTATUS[0]}"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
}

#if defined(__linux__)
// libgit2 and what it depends on are loaded by the first diff, not at start:
// a server that has just started to listen maps none of them.
TEST(ProcessEntry, ListensWithoutLoadingTheDiffLibrary) {
  ServerProcess server({"--port", "0"});
  ASSERT_NE(server.port(), 0);
  std::ifstream maps("/proc/" + std::to_string(server.pid()) + "/maps");
  std::stringstream text;
  text << maps.rdbuf();
  ASSERT_NE(text.str().find("libc.so"), std::string::npos) << text.str();
  for (const char* library : {"libgit2", "libgssapi", "libkrb5", "libssh2"}) {
    EXPECT_EQ(text.str().find(library), std::string::npos) << library << " is mapped:\n" << text.str();
  }
}
#endif

}  // namespace
}  // namespace tidewharf
