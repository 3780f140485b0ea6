// The real agent programs behind the real server: what a browser sees over
// its WebSocket when it lists the agents, opens sessions in them, finds the
// conversations the agents saved, opens those again and deletes them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "peers/peer_world.hpp"
#include "support/run_program.hpp"

namespace tidewharf {
namespace {

using namespace testing_support;

TEST(RealAgents, GetAgentsListsClaudeCodeAndCodex) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  Browser browser(world.port);
  EXPECT_EQ(result_of(browser.call("get_agents", json::object())), json({"claude-code", "codex"}));
}

// A new session in a fresh directory: the agent starts, shakes hands and
// opens a conversation (Codex names it); only then does the browser get the
// session's id, and its document.
TEST(RealAgents, CreateSessionInAFreshDirectory) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  for (const std::string agent : {"claude-code", "codex"}) {
    SCOPED_TRACE(agent);
    const fs::path work = world.fresh_directory("work-" + agent);
    Browser browser(world.port);
    json reply = browser.call("create_session", {{"agent_id", agent}, {"cwd", work.string()}});
    const std::string session_id = result_of(reply).value("session_id", "");
    ASSERT_TRUE(session_id.starts_with(agent + "/")) << reply.dump() << world.server->log();
    const std::string conversation = session_id.substr(agent.size() + 1);
    json document = whole_document(browser.next(), session_id);
    ASSERT_TRUE(document.is_object());
    EXPECT_EQ(document["agent"], agent);
    EXPECT_EQ(document["main_thread_id"], conversation);


    // The session is open, and listed so; it may be configuring meanwhile.
    json listing = result_of(browser.call_past_patches("get_sessions", json::object()));
    bool listed_open = false;
    for (const json& entry : listing["sessions"]) {
      listed_open |= entry["session_id"] == session_id && entry["open"] == true;
    }
    EXPECT_TRUE(listed_open) << listing.dump();
  }
}

// The files of a Claude Code conversation in its store.
std::vector<fs::path> claude_files(const fs::path& config, const std::string& conversation) {
  std::vector<fs::path> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(config / "projects", error); !error && it != fs::end(it);
       it.increment(error)) {
    if (it->path().filename().string().starts_with(conversation)) found.push_back(it->path());
  }
  return found;
}

// A conversation that Claude Code's own command line made and saved: the
// server lists it from the store, opens it again when a browser subscribes,
// and deleting it removes its files.
TEST(RealAgents, ClaudeConversationSavedByTheAgentIsListedOpenedAndDeleted) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  const fs::path work = world.fresh_directory("saved");
  ProgramRun made = run_program("cd " + shell_quote(work.string()) + " && " +
                                shell_quote(peer_program("claude").string()) + " -p 'hello there' </dev/null");
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  ASSERT_NE(made.out.find("Fake answer: hello there"), std::string::npos) << made.out << made.err;

  Browser browser(world.port);
  json listing = result_of(browser.call("get_sessions", json::object()));
  json saved;
  for (const json& entry : listing["sessions"]) {
    if (entry.value("cwd", "") == work.string()) saved = entry;
  }
  ASSERT_TRUE(saved.is_object()) << listing.dump();
  const std::string session_id = saved["session_id"];
  ASSERT_TRUE(session_id.starts_with("claude-code/")) << saved.dump();
  const std::string conversation = session_id.substr(std::string("claude-code/").size());
  EXPECT_EQ(saved["title"], "hello there");
  EXPECT_EQ(saved["open"], false);
  EXPECT_EQ(saved["can_delete"], true);
  EXPECT_FALSE(claude_files(world.home / ".claude", conversation).empty());

  // Subscribing opens it again.
  json reply = browser.call("session.subscribe", {{"session_id", session_id}});
  ASSERT_EQ(result_of(reply), json({{"success", true}})) << reply.dump();
  json document = whole_document(browser.next(), session_id);
  ASSERT_TRUE(document.is_object());
  EXPECT_EQ(document["main_thread_id"], conversation);
  std::vector<json> seen;

  // Deleting it tells the browser, closes the session it watches (a patch
  // of null) and removes the files.
  browser.send("delete_session", {{"session_id", session_id}});
  bool deleted = false, ended = false;
  while (!deleted || !ended) {
    json note = read_until(browser, seen, [&](const json& n) { return n["params"]["session_id"] == session_id; });
    ASSERT_TRUE(note.is_object()) << frames(seen);
    ASSERT_NE(note["method"], "session.delete_failed") << note.dump();
    deleted |= note["method"] == "session.deleted";
    ended |= note["method"] == "session.patch" && note["params"]["patch"].is_null();
  }
  EXPECT_TRUE(claude_files(world.home / ".claude", conversation).empty());
  json after = result_of(browser.call("get_sessions", json::object()));
  EXPECT_EQ(after["sessions"].dump().find(conversation), std::string::npos) << after.dump();
}

}  // namespace
}  // namespace tidewharf
