// The real agent programs behind the real server: what a browser sees over
// its WebSocket when it lists the agents, opens sessions in them, finds the
// conversations the agents saved, opens those again and deletes them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "peers/peer_world.hpp"
#include "support/run_program.hpp"

namespace tidewharf::sessions_test {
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

// The id that `codex exec` gave its conversation, from its report on
// standard error; empty when it named none.
std::string codex_exec_conversation(const ProgramRun& run) {
  const std::string mark = "session id: ";
  const std::size_t at = run.err.find(mark);
  if (at == std::string::npos) return "";
  const std::size_t start = at + mark.size();
  return run.err.substr(start, run.err.find('\n', start) - start);
}

// A conversation that the agent's own command line made and saved opens
// again with its history when a browser subscribes, and deleting it removes
// it (and, for Claude Code, its files). Claude Code's shows in the listing;
// the Codex listing asks only for conversations of Codex's interactive
// command line, editors and application server, so one that `codex exec`
// made is not offered there and is opened by its id.
TEST(RealAgents, ConversationSavedByTheAgentOpensWithItsHistoryAndIsDeleted) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  struct Case {
    std::string agent;
    std::string command;
    bool listed;
  };
  const std::vector<Case> cases = {
      {"claude-code", shell_quote(peer_program("claude").string()) + " -p 'hello there'", true},
      {"codex", shell_quote(peer_program("codex").string()) + " exec --skip-git-repo-check 'hello there'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent);
    const fs::path work = world.fresh_directory("saved-" + c.agent);
    ProgramRun made = run_program("cd " + shell_quote(work.string()) + " && " + c.command + " </dev/null");
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    ASSERT_NE(made.out.find("Fake answer: hello there"), std::string::npos) << made.out << made.err;

    Browser browser(world.port);
    json listing = result_of(browser.call("get_sessions", json::object()));
    json saved;
    for (const json& entry : listing["sessions"]) {
      if (entry.value("cwd", "") == work.string()) saved = entry;
    }
    std::string conversation;
    if (c.listed) {
      ASSERT_TRUE(saved.is_object()) << listing.dump();
      const std::string id = saved["session_id"];
      ASSERT_TRUE(id.starts_with(c.agent + "/")) << saved.dump();
      conversation = id.substr(c.agent.size() + 1);
      EXPECT_EQ(saved["title"], "hello there");
      EXPECT_EQ(saved["open"], false);
      EXPECT_EQ(saved["can_delete"], true);
    } else {
      EXPECT_EQ(saved, json()) << listing.dump();
      conversation = codex_exec_conversation(made);
      ASSERT_FALSE(conversation.empty()) << made.err;
    }
    const bool claude = c.agent == "claude-code";
    if (claude) {
      EXPECT_FALSE(claude_files(world.home / ".claude", conversation).empty());
    }

    OpenSession opened(browser, c.agent + "/" + conversation);
    EXPECT_EQ(opened.document["main_thread_id"], conversation);
    expect_reopened(opened, work, "hello there", "Fake answer: hello there", c.listed);
    expect_deleted(opened);
    if (claude) {
      EXPECT_TRUE(claude_files(world.home / ".claude", conversation).empty());
    }
  }
}

}  // namespace
}  // namespace tidewharf::sessions_test
