// Ending an agent ends what it started, through the real program. The fake
// agent plays a launcher whose program runs as its child and ignores its
// input (Codex from npm under Node.js), and starts a daemon in a session of
// its own besides. However the server ends the agent, the child goes with
// it, and the daemon, which left on purpose, stays.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/limits.hpp"
#include "support/server_process.hpp"
#include "session_browser.hpp"

namespace tidewharf::agent_process_groups_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace testing_support;

// The launcher's steps before it goes on with `then`: a child and a daemon
// that would run on well past the test's patience.
json launcher(const json& then) {
  const int ms = static_cast<int>(std::chrono::milliseconds(3 * kPatience).count());
  return json::array({{{"spawn_child", {{"ms", ms}}}}, {{"spawn_child", {{"ms", ms}, {"own_session", true}}}}, then});
}

struct Descendants {
  int child = 0;
  int daemon = 0;
};

// What the one launcher of `log` started, once it has started both.
Descendants descendants_of(const fs::path& log) {
  Descendants found;
  EXPECT_TRUE(eventually([&] {
    for (const json& event : fake_events(log)) {
      if (event.value("event", "") != "child") continue;
      (event.value("own_session", false) ? found.daemon : found.child) = event["pid"].get<int>();
    }
    return found.child != 0 && found.daemon != 0;
  }));
  return found;
}

TEST(AgentProcessGroups, EndingAnAgentEndsItsChildAndLeavesItsDaemon) {
  struct Case {
    std::string name;
    json scenario;
    // Has the server end the launcher, with the server at `port`.
    std::function<void(ServerProcess& server, std::uint16_t port, const fs::path& scratch)> end;
  };
  const std::vector<Case> cases = {
      {"deletion", launcher({{"serve", {{"replies", {{"thread/delete", {{"result", json::object()}}}}}}}}),
       [](ServerProcess&, std::uint16_t port, const fs::path&) {
         const std::string session_id = "codex/7a6b5c4d-3e2f-4a1b-8c0d-9e8f7a6b5c4d";
         Browser browser(port);
         browser.client.send_text(
             json{{"jsonrpc", "2.0"}, {"method", "delete_session"}, {"params", {{"session_id", session_id}}}}.dump());
         EXPECT_EQ(browser.next()["method"], "session.deleting");
         EXPECT_EQ(browser.next()["method"], "session.deleted");
       }},
      // The handshake is never answered: the agent limit ends the agent.
      {"limit", launcher({{"hang", true}}),
       [](ServerProcess&, std::uint16_t port, const fs::path& scratch) {
         Browser browser(port);
         const json reply = browser.call("create_session", {{"agent_id", "codex"}, {"cwd", (scratch / "work").string()}});
         EXPECT_EQ(reply["error"]["message"], "The agent did not answer within 500 milliseconds.") << reply.dump();
       }},
      {"shutdown", launcher({{"serve", json::object()}}),
       [](ServerProcess& server, std::uint16_t port, const fs::path& scratch) {
         Browser browser(port);
         const json reply = browser.call("create_session", {{"agent_id", "codex"}, {"cwd", (scratch / "work").string()}});
         EXPECT_TRUE(result_of(reply).contains("session_id")) << reply.dump();
         server.interrupt();
         EXPECT_EQ(server.wait(), 0) << server.log();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgents fakes(c.scenario);
    fakes.environment.set(kLimitsVariable, "agent_answer_timeout=500ms");
    ServerProcess server({"--port", "0"}, fakes.scratch.path);
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0) << server.log();

    c.end(server, port, fakes.scratch.path);
    const std::vector<json> starts = fake_starts(fakes.log);
    ASSERT_EQ(starts.size(), 1u);
    const Descendants started = descendants_of(fakes.log);
    EXPECT_TRUE(eventually([&] { return process_ended(starts[0]["pid"]); }));
    EXPECT_TRUE(eventually([&] { return process_ended(started.child); }));
    EXPECT_FALSE(process_ended(started.daemon));
    for (int pid : {started.child, started.daemon}) {
      if (pid != 0) ::kill(pid, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace tidewharf::agent_process_groups_test
