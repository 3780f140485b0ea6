// Flows through the real server with the real agents that wait for server
// features still being built (the Codex road). Run by hand:
//   cmake --build build-test --target tests_peers_pending && build-test/tests/tests_peers_pending

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "peers/peer_world.hpp"
#include "support/run_program.hpp"

namespace tidewharf {
namespace {

using namespace testing_support;

// A conversation that the agent's own command line saved opens with its
// history when a browser subscribes.
TEST(RealAgentsPending, SavedConversationOpensWithItsHistory) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"codex", shell_quote(peer_program("codex").string()) + " exec --skip-git-repo-check 'hello there'"},
  };
  for (const auto& [agent, command] : cases) {
    SCOPED_TRACE(agent);
    const fs::path work = world.fresh_directory("history-" + agent);
    ProgramRun made = run_program("cd " + shell_quote(work.string()) + " && " + command + " </dev/null");
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    Browser browser(world.port);
    json listing = result_of(browser.call("get_sessions", json::object()));
    std::string session_id;
    for (const json& entry : listing["sessions"]) {
      if (entry.value("cwd", "") == work.string()) session_id = entry["session_id"];
    }
    ASSERT_TRUE(session_id.starts_with(agent + "/")) << listing.dump();
    ASSERT_EQ(result_of(browser.call("session.subscribe", {{"session_id", session_id}})), json({{"success", true}}));
    json document = whole_document(browser.next(), session_id);
    const std::string conversation = session_id.substr(agent.size() + 1);
    std::vector<json> seen;
    EXPECT_TRUE(patch_until(browser, document, seen, [&](json& d) {
      return d["threads"][conversation]["messages"].dump().find("Fake answer: hello there") != std::string::npos;
    })) << frames(seen);
  }
}

}  // namespace
}  // namespace tidewharf
