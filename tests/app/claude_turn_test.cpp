// One Claude Code session through the real program: the fake agent answers
// its handshake and its sandbox requests, the browser sees the configuration
// arrive, then the fake writes the stream of a turn and the browser sees the
// thread being built patch for patch up to the turn's end; a browser that
// subscribes later gets the same document whole.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "agent_config/command_descriptors.hpp"
#include "agent_messages/claude_turn.hpp"
#include "session_browser.hpp"
#include "test_server.hpp"
#include "support/received_patch.hpp"

namespace tidewharf::claude_turn_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// The server with the fake playing a scenario as Claude Code, and one
// session that a browser created in it.
class ClaudeTurn : public ::testing::Test {
 protected:
  void open(const json& scenario) {
    fakes.emplace(scenario);
    server.emplace();
    creator.emplace(server->port());
    work = fakes->scratch.path / "work";
    opened = open_session(*creator, "claude-code", work);
  }

  std::optional<FakeAgents> fakes;
  std::optional<TestServer> server;
  std::optional<Browser> creator;
  fs::path work;
  OpenedSession opened;
};

TEST_F(ClaudeTurn, SubscribedBrowserSeesTheTurnPatchForPatch) {
  // The stream is written for a placeholder conversation; the fake stamps
  // each message with the conversation the server opened, and the prompt's
  // echo with the prompt's id. It starts once the browser's prompt has
  // reached the fake, so that every change of the turn reaches the browser
  // as a patch.
  const json models = json::array({{{"value", "default"}, {"resolvedModel", "claude-x"}, {"supportedEffortLevels", {"low", "high"}}},
                                   {{"value", "opus"}}});
  json scenario = claude_opening(models);
  scenario.push_back({{"expect", {{"type", "user"}}}});
  const std::vector<TurnStep> stream = claude_turn_stream("placeholder");
  for (std::size_t index = 0; index < stream.size(); ++index) {
    const bool echo = stream[index].message.value("uuid", "") == kPromptId;
    scenario.push_back({{"send_in_conversation", stream[index].message}, {"echo", echo}});
  }
  scenario.push_back({{"serve", {{"replies", {{"list_models", {{"result", {{"models", models}}}}}}}}}});
  open(scenario);
  const std::string& session_id = opened.session_id;
  const std::string& conversation = opened.conversation;
  json& document = opened.document;
  ASSERT_TRUE(document.is_object());
  // The session is created once its conversation is configured: the
  // browser's first document shows the configuration, and loading is over.
  const std::string t = "/threads/" + conversation;
  const json& main = document["threads"][conversation];
  EXPECT_EQ(main["cwd"], work.string());
  EXPECT_EQ(main["model"], "default");
  EXPECT_EQ(main["effort"], nullptr);
  EXPECT_EQ(document["approval_mode"], "manual");
  EXPECT_EQ(document["can_set_title"], true);
  EXPECT_EQ(document["available_models"], json({"default", "opus"}));
  EXPECT_EQ(document["available_efforts"], json({"low", "high"}));
  EXPECT_EQ(document["available_commands"], available_commands(Agent::ClaudeCode));
  EXPECT_EQ(document["is_loading"], false);
  EXPECT_EQ(main["is_loading"], false);
  EXPECT_EQ(main["error"], nullptr);
  // The prompt is queued, marked sent and written to the agent.
  const int queued = creator->send("session.queue_message", {{"session_id", session_id}, {"text", "List the files"}});
  std::string entry_id;
  for (;;) {
    json note = creator->next();
    if (note.value("id", json()) == queued) {
      EXPECT_EQ(result_of(note), json({{"success", true}})) << note.dump();
      break;
    }
    ASSERT_EQ(note.value("method", ""), "session.patch") << note.dump();
    for (const json& operation : note["params"]["patch"]) {
      if (operation["path"] == "/queue/-") entry_id = operation["value"].value("id", "");
    }
    apply_received(document, note["params"]["patch"]);
  }
  ASSERT_FALSE(entry_id.empty());
  // The request is handled without a wait, so its reply comes before
  // anything of the turn: the prompt waits, sent, at the head of the queue.
  ASSERT_EQ(document["queue"].size(), 1u);
  EXPECT_EQ(document["queue"][0]["sent"], true);

  // The documented turn, with the prompt's id as the server chose it. The
  // model that the stream reports makes the session ask for the model list
  // again; its answer comes last.
  std::vector<json> expected;
  for (const TurnStep& step : claude_turn_stream(conversation)) {
    for (const json& patch : step.patches) {
      std::string text = patch.dump();
      for (std::size_t at = text.find(kPromptId); at != std::string::npos; at = text.find(kPromptId)) {
        text.replace(at, std::string(kPromptId).size(), entry_id);
      }
      expected.push_back(json::parse(text));
    }
  }
  expected.push_back(json::array({op("replace", "/available_models", {"default", "opus"}),
                                  op("replace", "/available_efforts", {"low", "high"})}));
  for (const json& patch : expected) {
    json note = creator->next();
    ASSERT_EQ(note.value("method", ""), "session.patch") << note.dump();
    EXPECT_EQ(note["params"]["session_id"], session_id);
    EXPECT_EQ(note["params"]["patch"], patch);
    apply_received(document, note["params"]["patch"]);
  }
  const json& thread = document["threads"][conversation];
  json messages = claude_turn_messages();
  messages[0]["id"] = entry_id;
  EXPECT_EQ(thread["messages"], messages);
  EXPECT_EQ(document["title"], "List the files");
  EXPECT_EQ(document["queue"], json::array());
  EXPECT_EQ(thread["context_tokens"], 40);
  EXPECT_EQ(thread["error"], nullptr);
  EXPECT_EQ(thread["context_limit"], 200000);
  for (const char* flag : {"is_active", "is_thinking", "can_stop", "is_stopping", "is_loading"}) {
    EXPECT_EQ(thread[flag], false) << flag;
  }
  EXPECT_EQ(document["is_loading"], false);
  EXPECT_EQ(document["can_continue"], false);
  EXPECT_EQ(document["available_efforts"], json({"low", "high"}));

  Browser watcher(server->port());
  EXPECT_EQ(watcher.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  EXPECT_EQ(whole_document(watcher.next(), session_id), document);
  // Nothing more came to the first browser: the next thing it reads is the
  // reply to its own request.
  json listing = creator->call("get_sessions", json::object());
  EXPECT_TRUE(result_of(listing).contains("sessions")) << listing.dump();
}

// A Claude Code that reports its sandbox as not enabled after it was asked
// to enable it must not run: the session fails before it is configured.
TEST_F(ClaudeTurn, UnconfirmedSandboxFailsTheSession) {
  open(json::array({{{"serve", {{"claude_effective_sandbox", {{"enabled", false}}}}}}}));
  const std::string& conversation = opened.conversation;
  json& document = opened.document;
  ASSERT_TRUE(document.is_object());
  while (document["threads"][conversation]["error"].is_null()) {
    json note = creator->next();
    ASSERT_EQ(note.value("method", ""), "session.patch") << note.dump();
    apply_received(document, note["params"]["patch"]);
  }
  EXPECT_EQ(document["threads"][conversation]["error"],
            "The agent process failed. Claude Code did not confirm sandbox setting enabled.");
  EXPECT_EQ(document["available_commands"], json::array());
  EXPECT_EQ(document["threads"][conversation]["cwd"], nullptr);
  // The sandbox was asked for, in full, before the check.
  std::vector<std::string> subtypes;
  for (const json& event : fake_events(fakes->log)) {
    if (event["event"] == "received" && event["message"].value("type", "") == "control_request") {
      subtypes.push_back(event["message"]["request"].value("subtype", ""));
    }
  }
  ASSERT_GE(subtypes.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(subtypes.begin() + 1, subtypes.begin() + 5),
            (std::vector<std::string>{"get_settings", "apply_flag_settings", "set_permission_mode", "get_settings"}));
}

}  // namespace
}  // namespace tidewharf::claude_turn_test
