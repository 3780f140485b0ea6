// Whole flows of a real agent behind the real server, as a browser drives
// them over its WebSocket: a prompt and its streamed answer, a tool call
// that waits for the user's approval, the settings commands, a stop in the
// middle of a turn, and a session that idles out, is listed as saved, opens
// again with its history and is deleted.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include <nlohmann/json.hpp>

#include "app/test_server.hpp"
#include "peers/peer_world.hpp"

namespace tidewharf {
namespace {

using namespace testing_support;

class RealAgentFlows : public testing::TestWithParam<std::string> {
 protected:
  const std::string agent = GetParam();
};

// Approvals and settings commands: Codex does not ask before its sandboxed
// file write here, and offers no effort for a model outside its own list, so
// these run with Claude Code only.
class RealAgentControls : public RealAgentFlows {};

std::string test_name(const testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

TEST_P(RealAgentFlows, PromptStreamsTheModelsAnswerIntoTheDocument) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  Browser browser(world.port);
  OpenSession session(browser, agent, world.fresh_directory("prompt"));
  ASSERT_TRUE(session.document.is_object()) << world.server->log();

  const std::string prompt = "hello from " + agent;
  session.prompt(prompt);
  ASSERT_TRUE(session.shows("Fake answer: " + prompt)) << frames(session.seen);
  EXPECT_TRUE(session.turn_ended()) << frames(session.seen);
  // The answer came in more than one piece, each appended as it streamed.
  std::size_t appends = 0;
  for (const json& note : session.seen) {
    if (note.value("method", "") != "session.patch") continue;
    for (const json& op : note["params"]["patch"]) appends += op.value("op", "") == "append";
  }
  EXPECT_GT(appends, 1u) << frames(session.seen);
  // The model was asked with the prompt.
  bool asked = false;
  for (const json& request : world.api.requests()) asked |= request["body"].dump().find(prompt) != std::string::npos;
  EXPECT_TRUE(asked);
}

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

// A tool call that writes a file asks for approval first; the answer is
// `allow`. Returns the working directory.
fs::path answer_a_file_write(PeerWorld& world, OpenSession& session, const std::string& name, bool allow) {
  session.prompt("[[write: made.txt: hello file]]");
  json asking = awaiting_approval(session);
  EXPECT_TRUE(asking.is_object()) << frames(session.seen);
  if (!asking.is_object()) return {};
  const fs::path work = world.root.path / name;
  EXPECT_FALSE(fs::exists(work / "made.txt"));
  json reply = session.call("session.tool_respond", {{"session_id", session.session_id},
                                                     {"thread_id", session.conversation},
                                                     {"message_id", asking["id"]},
                                                     {"allow", allow}});
  EXPECT_EQ(reply.value("error", json()), json()) << reply.dump();
  return work;
}

TEST_P(RealAgentControls, ToolCallRunsWhenAllowed) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  Browser browser(world.port);
  OpenSession session(browser, agent, world.fresh_directory("allow"));
  ASSERT_TRUE(session.document.is_object()) << world.server->log();
  const fs::path work = answer_a_file_write(world, session, "allow", true);
  ASSERT_FALSE(work.empty());
  EXPECT_TRUE(session.shows("Fake answer after the tool")) << frames(session.seen);
  EXPECT_TRUE(session.turn_ended()) << frames(session.seen);
  EXPECT_TRUE(fs::exists(work / "made.txt"));
}

TEST_P(RealAgentControls, ToolCallDoesNotRunWhenDenied) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  Browser browser(world.port);
  OpenSession session(browser, agent, world.fresh_directory("deny"));
  ASSERT_TRUE(session.document.is_object()) << world.server->log();
  const fs::path work = answer_a_file_write(world, session, "deny", false);
  ASSERT_FALSE(work.empty());
  EXPECT_TRUE(session.turn_ended()) << frames(session.seen);
  EXPECT_FALSE(fs::exists(work / "made.txt"));
  // The tool shows as rejected, and the model never got a result to answer.
  bool rejected = false;
  for (const json& message : session.thread()["messages"]) rejected |= message.value("rejected", false);
  EXPECT_TRUE(rejected) << session.messages();
  EXPECT_EQ(session.messages().find("Fake answer after the tool"), std::string::npos) << session.messages();
}

// Each settings command is confirmed by the agent and its value shown in
// the document; the session takes a prompt afterwards.
TEST_P(RealAgentControls, ModelEffortAndRenameCommandsAreConfirmed) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  Browser browser(world.port);
  OpenSession session(browser, agent, world.fresh_directory("settings"));
  ASSERT_TRUE(session.document.is_object()) << world.server->log();
  struct Case {
    std::string command;
    std::function<bool(json&)> shown;
  };
  const std::vector<Case> cases = {
      {"/rename Fake title", [](json& d) { return d["title"] == "Fake title"; }},
      {"/model fake-model-2", [&](json&) { return session.thread()["model"] == "fake-model-2"; }},
      {"/effort high", [&](json&) { return session.thread()["effort"] == "high"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    session.prompt(c.command);
    EXPECT_TRUE(patch_until(browser, session.document, session.seen, [&](json& d) {
      return c.shown(d) && d["queue"].empty();
    })) << frames(session.seen);
    EXPECT_EQ(session.thread()["error"], json()) << frames(session.seen);
  }
  session.prompt("after the settings");
  EXPECT_TRUE(session.shows("Fake answer: after the settings")) << frames(session.seen);
}

// Stop during a turn whose answer never ends: the turn ends and the session
// takes the next prompt.
TEST_P(RealAgentFlows, StopDuringATurnEndsIt) {
  PeerWorld world;
  ASSERT_TRUE(world.start_server());
  Browser browser(world.port);
  OpenSession session(browser, agent, world.fresh_directory("stop"));
  ASSERT_TRUE(session.document.is_object()) << world.server->log();
  session.prompt("[[hang]]");
  ASSERT_TRUE(session.shows("Fake answer begins")) << frames(session.seen);
  ASSERT_EQ(session.thread()["can_stop"], true) << frames(session.seen);
  session.call("session.stop", {{"session_id", session.session_id}});
  EXPECT_TRUE(session.turn_ended()) << frames(session.seen);
  EXPECT_EQ(session.thread()["error"], json()) << frames(session.seen);
  session.prompt("after the stop");
  EXPECT_TRUE(session.shows("Fake answer: after the stop")) << frames(session.seen);
  EXPECT_TRUE(session.turn_ended()) << frames(session.seen);
}

// A session that no browser watches closes after the idle delay (the server
// runs in this process, with the delay shortened), is listed as saved with
// its directory and title, opens again with its history when a browser
// subscribes, and deleting it removes it.
TEST_P(RealAgentFlows, IdleSessionClosesReopensWithItsHistoryAndIsDeleted) {
  PeerWorld world;
  ServerSettings settings;
  settings.timings.idle_close = std::chrono::milliseconds(50);
  TestServer server(settings);
  const fs::path work = world.fresh_directory("idle");
  std::string session_id;
  {
    Browser browser(server.port());
    OpenSession session(browser, agent, work);
    ASSERT_TRUE(session.document.is_object());
    session.prompt("before the pause");
    ASSERT_TRUE(session.shows("Fake answer: before the pause")) << frames(session.seen);
    ASSERT_TRUE(session.turn_ended()) << frames(session.seen);
    session_id = session.session_id;
    session.call("session.unsubscribe", {{"session_id", session_id}});
  }

  Browser browser(server.port());
  json saved;
  ASSERT_TRUE(eventually([&] {
    saved = listed(browser, session_id);
    return saved.is_object() && saved["open"] == false;
  })) << saved.dump();
  EXPECT_EQ(saved["cwd"], work.string());
  EXPECT_EQ(saved["title"], "before the pause");
  EXPECT_EQ(saved["can_delete"], true);

  OpenSession reopened(browser, session_id);
  ASSERT_TRUE(reopened.document.is_object());
  // The listing shows it open at once, with what the saved one showed.
  json open = entry_of(result_of(reopened.call("get_sessions", json::object())), session_id);
  EXPECT_EQ(open["open"], true) << open.dump();
  EXPECT_EQ(open["cwd"], work.string()) << open.dump();
  EXPECT_EQ(open["title"], "before the pause") << open.dump();
  EXPECT_TRUE(reopened.shows("Fake answer: before the pause")) << frames(reopened.seen);
  EXPECT_TRUE(reopened.loaded()) << frames(reopened.seen);
  EXPECT_EQ(reopened.thread()["cwd"], work.string());
  EXPECT_EQ(reopened.document["title"], "before the pause");

  // The conversation goes on where it was.
  reopened.prompt("after the pause");
  EXPECT_TRUE(reopened.shows("Fake answer: after the pause")) << frames(reopened.seen);

  browser.send("delete_session", {{"session_id", session_id}});
  bool deleted = false, ended = false;
  while (!deleted || !ended) {
    json note = read_until(browser, reopened.seen, [&](const json& n) {
      const bool patch = n.value("method", "") == "session.patch";
      return n["params"]["session_id"] == session_id && (!patch || n["params"]["patch"].is_null());
    });
    ASSERT_TRUE(note.is_object()) << frames(reopened.seen);
    ASSERT_NE(note["method"], "session.delete_failed") << note.dump();
    deleted |= note["method"] == "session.deleted";
    ended |= note["method"] == "session.patch";
  }
  EXPECT_EQ(listed(browser, session_id), json()) << session_id;
  if (agent == "claude-code") {
    EXPECT_TRUE(claude_files(world.home / ".claude", reopened.conversation).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Agents, RealAgentFlows, testing::Values("claude-code", "codex"), test_name);
INSTANTIATE_TEST_SUITE_P(Agents, RealAgentControls, testing::Values("claude-code"), test_name);

}  // namespace
}  // namespace tidewharf
