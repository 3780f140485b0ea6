// Flows through the real server with the real agents that wait for server
// features still being built (approvals, turn control, settings commands,
// history, Copilot's translation). Run by hand:
//   cmake --build build-test --target tests_peers_pending && build-test/tests/tests_peers_pending

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "peers/peer_world.hpp"
#include "support/run_program.hpp"

namespace tidewharf {
namespace {

using namespace testing_support;

// The first message of the main thread that waits for the user's approval.
json awaiting_approval(OpenSession& session) {
  json found;
  patch_until(session.browser, session.document, session.seen, [&](json&) {
    for (const json& message : session.thread()["messages"]) {
      if (message.value("needs_approval", false)) found = message;
    }
    return found.is_object();
  });
  return found;
}

// A tool call asks for approval; Allow runs it (the file is written), Deny
// does not, and either way the turn ends with the model's answer.
TEST(RealAgentsPending, ToolCallAsksApprovalAndRunsOnlyWhenAllowed) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  for (const std::string agent : {"claude-code", "codex"}) {
    for (const bool allow : {true, false}) {
      SCOPED_TRACE(agent + (allow ? " allow" : " deny"));
      const fs::path work = world.fresh_directory("tool-" + agent + (allow ? "-allow" : "-deny"));
      Browser browser(world.port);
      OpenSession session(browser, agent, work);
      ASSERT_TRUE(session.document.is_object());
      session.prompt("[[write: made.txt: hello file]]");
      json asking = awaiting_approval(session);
      ASSERT_TRUE(asking.is_object()) << frames(session.seen);
      EXPECT_FALSE(fs::exists(work / "made.txt"));
      json reply = browser.call("session.tool_respond", {{"session_id", session.session_id},
                                                         {"thread_id", session.conversation},
                                                         {"message_id", asking["id"]},
                                                         {"allow", allow}});
      EXPECT_EQ(reply.value("error", json()), json()) << reply.dump();
      if (allow) {
        EXPECT_TRUE(session.shows("Fake answer after the tool")) << frames(session.seen);
        EXPECT_TRUE(fs::exists(work / "made.txt"));
      } else {
        EXPECT_TRUE(patch_until(browser, session.document, session.seen,
                                [&](json&) { return session.thread()["is_active"] == false; }))
            << frames(session.seen);
        EXPECT_FALSE(fs::exists(work / "made.txt"));
      }
    }
  }
}

// Settings commands are confirmed by the agent and shown in the document.
TEST(RealAgentsPending, ModelEffortAndRenameCommandsAreConfirmed) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  for (const std::string agent : {"claude-code", "codex"}) {
    SCOPED_TRACE(agent);
    Browser browser(world.port);
    OpenSession session(browser, agent, world.fresh_directory("settings-" + agent));
    ASSERT_TRUE(session.document.is_object());
    session.prompt("/rename Fake title");
    EXPECT_TRUE(patch_until(browser, session.document, session.seen,
                            [&](json& d) { return d["title"] == "Fake title"; }))
        << frames(session.seen);
    session.prompt("/model fake-model-2");
    EXPECT_TRUE(patch_until(browser, session.document, session.seen,
                            [&](json&) { return session.thread()["model"] == "fake-model-2"; }))
        << frames(session.seen);
    session.prompt("/effort high");
    EXPECT_TRUE(patch_until(browser, session.document, session.seen,
                            [&](json&) { return session.thread()["effort"] == "high"; }))
        << frames(session.seen);
  }
}

// Stop during a turn whose answer never ends: the turn ends and the session
// takes the next prompt.
TEST(RealAgentsPending, StopDuringATurnEndsIt) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  for (const std::string agent : {"claude-code", "codex"}) {
    SCOPED_TRACE(agent);
    Browser browser(world.port);
    OpenSession session(browser, agent, world.fresh_directory("stop-" + agent));
    ASSERT_TRUE(session.document.is_object());
    session.prompt("[[hang]]");
    ASSERT_TRUE(patch_until(browser, session.document, session.seen,
                            [&](json&) { return session.thread()["can_stop"] == true; }))
        << frames(session.seen);
    browser.send("session.stop", {{"session_id", session.session_id}});
    EXPECT_TRUE(patch_until(browser, session.document, session.seen,
                            [&](json&) { return session.thread()["is_active"] == false; }))
        << frames(session.seen);
    session.prompt("after the stop");
    EXPECT_TRUE(session.shows("Fake answer: after the stop")) << frames(session.seen);
  }
}

// A conversation that the agent's own command line saved opens with its
// history when a browser subscribes.
TEST(RealAgentsPending, SavedConversationOpensWithItsHistory) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"claude-code", shell_quote(peer_program("claude").string()) + " -p 'hello there'"},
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

// A session that no browser watches closes after the idle delay (the server
// runs in this process, with the delay shortened), is listed as saved, and
// opens again with its history when a browser subscribes.
TEST(RealAgentsPending, IdleSessionClosesAndReopensWithItsHistory) {
  PeerWorld world;
  ServerSettings settings;
  settings.timings.idle_close = std::chrono::milliseconds(50);
  TestServer server(settings);
  for (const std::string agent : {"claude-code", "codex"}) {
    SCOPED_TRACE(agent);
    Browser browser(server.port());
    OpenSession session(browser, agent, world.fresh_directory("idle-" + agent));
    ASSERT_TRUE(session.document.is_object());
    session.prompt("before the pause");
    ASSERT_TRUE(session.shows("Fake answer: before the pause")) << frames(session.seen);
    browser.call("session.unsubscribe", {{"session_id", session.session_id}});
    auto listed_closed = [&] {
      Browser other(server.port());
      for (const json& entry : result_of(other.call("get_sessions", json::object()))["sessions"]) {
        if (entry["session_id"] == session.session_id) return entry["open"] == false;
      }
      return false;
    };
    ASSERT_TRUE(eventually(listed_closed));
    ASSERT_EQ(result_of(browser.call("session.subscribe", {{"session_id", session.session_id}})),
              json({{"success", true}}));
    json document = whole_document(browser.next(), session.session_id);
    std::vector<json> seen;
    EXPECT_TRUE(patch_until(browser, document, seen, [&](json& d) {
      return d["threads"][session.conversation]["messages"].dump().find("Fake answer: before the pause") !=
             std::string::npos;
    })) << frames(seen);
  }
}

// A conversation made with the Copilot CLI itself opens by subscribing, takes
// a prompt and shows the answer.
TEST(RealAgentsPending, CopilotConversationOpensAndAnswers) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  const fs::path work = world.fresh_directory("copilot");
  ProgramRun made = run_program("cd " + shell_quote(work.string()) + " && " +
                                shell_quote(peer_program("copilot").string()) + " -p 'hello there' </dev/null");
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  // Copilot names the conversation in its closing words, on standard error.
  const std::string output = made.out + made.err;
  const std::size_t at = output.find("--resume=");
  ASSERT_NE(at, std::string::npos) << output;
  const std::string conversation = output.substr(at + 9, 36);
  const std::string session_id = "copilot/" + conversation;
  Browser browser(world.port);
  json reply = browser.call("session.subscribe", {{"session_id", session_id}});
  ASSERT_EQ(result_of(reply), json({{"success", true}})) << reply.dump();
  json document = whole_document(browser.next(), session_id);
  ASSERT_TRUE(document.is_object());
  std::vector<json> seen;
  browser.send("session.queue_message", {{"session_id", session_id}, {"text", "and again"}});
  EXPECT_TRUE(patch_until(browser, document, seen, [&](json& d) {
    return d["threads"][conversation]["messages"].dump().find("Fake answer: and again") != std::string::npos;
  })) << frames(seen) << world.server->log();
}

}  // namespace
}  // namespace tidewharf
