// One Claude Code turn through the real program: the fake agent, right after
// its handshake, writes the stream of a turn, and a subscribed browser sees
// the thread being built patch for patch; a browser that subscribes later
// gets the same document whole.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "agent_messages/claude_turn.hpp"
#include "session_browser.hpp"
#include "support/received_patch.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;
using namespace testing_support;

TEST(ClaudeTurn, SubscribedBrowserSeesTheTurnPatchForPatch) {
  // The stream is written for a placeholder conversation; the fake stamps
  // each message with the conversation the server opened. It starts once
  // the browser holds the document, so that every change reaches it as a
  // patch.
  TemporaryDirectory signals{"tidewharf-turn"};
  const fs::path go_on = signals.path / "go-on";
  json scenario = json::array({{{"expect", {{"type", "control_request"}, {"request", {{"subtype", "initialize"}}}}},
                                {"result", {{"commands", json::array()}, {"models", json::array()}}}},
                               {{"wait_for_file", go_on.string()}}});
  for (const TurnStep& step : claude_turn_stream("placeholder")) {
    scenario.push_back({{"send_in_conversation", step.message}});
  }
  scenario.push_back({{"serve", json::object()}});
  FakeAgents fakes(scenario);
  TestServer server;
  const fs::path work = fakes.scratch.path / "work";

  Browser creator(server.port());
  json reply = creator.call("create_session", {{"agent_id", "claude-code"}, {"cwd", work.string()}});
  const std::string session_id = result_of(reply).value("session_id", "");
  ASSERT_TRUE(session_id.starts_with("claude-code/")) << reply.dump();
  const std::string conversation = session_id.substr(std::string("claude-code/").size());
  json document = whole_document(creator.next(), session_id);
  ASSERT_TRUE(document.is_object());
  std::ofstream(go_on) << "";

  // No prompt went out through the server and the conversation is still
  // opening, so no turn runs: the stream fills the thread, while the marks
  // that follow a running turn (title and queue from the prompt's echo,
  // thinking, unread, the answer's end) stay as they were.
  const std::string t = "/threads/" + conversation;
  const std::set<std::string> turn_marks = {"/title", "/unread", "/queue/0", t + "/is_thinking", t + "/error",
                                            t + "/context_limit", t + "/is_active", t + "/can_stop"};
  std::vector<json> expected;
  for (const TurnStep& step : claude_turn_stream(conversation)) {
    for (const json& patch : step.patches) {
      json kept = json::array();
      for (const json& op : patch) {
        if (!turn_marks.contains(op["path"].get<std::string>())) kept.push_back(op);
      }
      if (!kept.empty()) expected.push_back(kept);
    }
  }
  ASSERT_EQ(expected.size(), 12u);

  for (const json& patch : expected) {
    json note = creator.next();
    ASSERT_EQ(note.value("method", ""), "session.patch") << note.dump();
    EXPECT_EQ(note["params"]["session_id"], session_id);
    EXPECT_EQ(note["params"]["patch"], patch);
    apply_received(document, note["params"]["patch"]);
  }
  EXPECT_EQ(document["threads"][conversation]["messages"], claude_turn_messages());
  EXPECT_EQ(document["threads"][conversation]["context_tokens"], 40);
  EXPECT_EQ(document["is_loading"], true);

  Browser watcher(server.port());
  EXPECT_EQ(watcher.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  EXPECT_EQ(whole_document(watcher.next(), session_id), document);
  // Nothing more came to the first browser: the next thing it reads is the
  // reply to its own request.
  json listing = creator.call("get_sessions", json::object());
  EXPECT_TRUE(result_of(listing).contains("sessions")) << listing.dump();
}

}  // namespace
}  // namespace tidewharf
