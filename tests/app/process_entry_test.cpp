// The real program: exit codes, what reaches standard output, and the log
// line format on standard error.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/server_process.hpp"
#include "app/test_server.hpp"
#include "runtime/limits.hpp"
#include "support/run_program.hpp"
#include "support/scoped_environment.hpp"

namespace tidewharf::process_entry_test {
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

// The variable is read once at the start; what it does not understand stops
// the program before it listens (`timeout` ends a program that listened
// regardless).
TEST(ProcessEntry, ALimitsVariableThatIsNotUnderstoodStopsTheProgram) {
  struct Case {
    std::string settings;
    std::string why;
  };
  const Case cases[] = {
      {"bogus=1", "There is no limit named \"bogus\"."},
      {"queue_bytes=5s", "The limit queue_bytes takes a whole number of B, KiB, MiB or GiB, not \"5s\"."},
      {"pong_timeout=400", "The limit pong_timeout takes a whole number of ms, s or min, not \"400\"."},
      // Values that would ping in a tight loop, close every connection at
      // once, start or delete nothing ever, read the first of an empty
      // listing, or take a bound of nothing for no bound.
      {"ping_interval=0ms", "The limit ping_interval takes 1 ms to 364 days, not \"0ms\"."},
      {"ping_interval=153722867min", "The limit ping_interval takes 1 ms to 364 days, not \"153722867min\"."},
      {"pong_timeout=153722867min", "The limit pong_timeout takes 2 ms to 365 days, not \"153722867min\"."},
      {"agent_starts_per_connection=0", "The limit agent_starts_per_connection takes 1 to 4,294,967,295, not \"0\"."},
      {"deleting_agents=0", "The limit deleting_agents takes 1 to 4,294,967,295, not \"0\"."},
      {"listed_conversations=0", "The limit listed_conversations takes 1 to 4,294,967,295, not \"0\"."},
      {"websocket_message_bytes=0B", "The limit websocket_message_bytes takes 1 byte to 1,024 GiB, not \"0B\"."},
      {"agent_line_bytes=0B", "The limit agent_line_bytes takes 1 byte to 1,024 GiB, not \"0B\"."},
      {"blocking_pool_threads=100000", "The limit blocking_pool_threads takes 1 to 256, not \"100000\"."},
      // A connection that would have to pong before its first ping.
      {"pong_timeout=20s", "The limit pong_timeout must be more than ping_interval, not 20 s beside 30 s."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    auto run = run_program(std::string(kLimitsVariable) + "=" + shell_quote(c.settings) + " timeout 60 " +
                           server("--port 0"));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("ERROR TIDEWHARF_LIMITS is not understood.: " + c.why + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("listening"), std::string::npos) << run.err;
  }
}

// A limit lowered through the variable holds in the real program: a browser
// message past it ends the connection (with 1009, unless the close frame is
// lost to the reset of the unread rest), where the program's own value takes
// it.
TEST(ProcessEntry, TheLimitsVariableLowersTheProgramsLimits) {
  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"get_cwd","params":{"padding":")" + std::string(2000, 'p') + "\"}}";
  {
    ServerProcess program({"--port", "0"});
    const std::uint16_t port = program.port();
    ASSERT_NE(port, 0) << program.log();
    testing_support::WsClient client(port);
    client.send_text(request);
    auto [error, reply] = client.read();
    EXPECT_FALSE(error) << error.message();
    EXPECT_NE(reply.find("\"id\":1"), std::string::npos) << reply;
  }
  testing_support::ScopedEnvironment environment;
  environment.set(kLimitsVariable, "websocket_message_bytes=1KiB");
  ServerProcess program({"--port", "0"});
  const std::uint16_t port = program.port();
  ASSERT_NE(port, 0) << program.log();
  testing_support::WsClient client(port);
  client.send_text(request);
  auto [error, reply] = client.read();
  EXPECT_TRUE(error && error != beast::error::timeout) << error.message() << reply;
  EXPECT_EQ(reply, "");
  if (error == websocket::error::closed) {
    EXPECT_EQ(client.close_code(), websocket::close_code::too_big);
  }
}

// The largest times work: no ping due at once, over and over, and no
// connection past its pong deadline at its start.
TEST(ProcessEntry, TheLargestTimesLeaveConnectionsServed) {
  testing_support::ScopedEnvironment environment;
  environment.set(kLimitsVariable, "ping_interval=524160min,pong_timeout=525600min");
  ServerProcess program({"--port", "0"});
  const std::uint16_t port = program.port();
  ASSERT_NE(port, 0) << program.log();
  testing_support::WsClient client(port);
  for (int id = 1; id <= 3; ++id) {
    client.send_text(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"get_cwd","params":{}})");
    auto [error, reply] = client.read();
    ASSERT_FALSE(error) << error.message() << program.log();
    EXPECT_NE(reply.find("\"id\":" + std::to_string(id)), std::string::npos) << reply;
  }
  EXPECT_EQ(client.pings(), 0);
  EXPECT_EQ(program.log().find("without Pong"), std::string::npos) << program.log();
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
}  // namespace tidewharf::process_entry_test
