// What an agent writes to standard error, as the real program reads it: in
// large pieces once there is much of it, each piece counted in the log (its
// size, never its bytes), and the last of it kept for the agent's failure.

#include <gtest/gtest.h>

#include <regex>

#include "session_browser.hpp"
#include "support/server_process.hpp"
#include "test_server.hpp"

namespace tidewharf::agent_diagnostics_test {
namespace {

using nlohmann::json;
using namespace testing_support;

constexpr std::size_t kWritten = 200'000;

TEST(AgentDiagnostics, MuchOutputIsReadInLargePiecesAndEveryByteCounted) {
  // One write of all of it, then the agent ends before its handshake.
  FakeAgents fakes(json::array({{{"stderr_bytes", kWritten}}, {{"exit", 7}}}));
  ServerProcess server({"--port", "0", "--debug"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  {
    Browser browser(port);
    json reply = browser.call("create_session",
                              {{"agent_id", "claude-code"}, {"cwd", (fakes.scratch.path / "work").string()}});
    ASSERT_TRUE(reply.contains("error")) << reply.dump();
    // The last of the output comes with the failure: the digits 0-9 over
    // and over, ending at the 200,000th.
    EXPECT_NE(reply.dump().find("0123456789"), std::string::npos) << reply.dump();
  }
  // The whole log, once the program has ended.
  server.interrupt();
  EXPECT_EQ(server.wait(), 0);

  std::size_t reads = 0;
  std::size_t counted = 0;
  const std::regex line(R"(DEBUG Process wrote diagnostic output\. bytes=(\d+)\n)");
  const std::string& log = server.log();
  for (auto found = std::sregex_iterator(log.begin(), log.end(), line); found != std::sregex_iterator(); ++found) {
    ++reads;
    counted += std::stoul((*found)[1].str());
  }
  EXPECT_EQ(counted, kWritten) << log;
  // Read 4 KiB at a time, it takes 49 reads; in large pieces about ten, with
  // room here for a writer that a loaded machine keeps waiting.
  EXPECT_LE(reads, 30u) << log;
}

}  // namespace
}  // namespace tidewharf::agent_diagnostics_test
