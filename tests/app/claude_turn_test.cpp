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

namespace tidewharf {
namespace {

using nlohmann::json;
using namespace testing_support;

// The scenario's opening: the handshake, then Claude Code's four settings
// requests answered as the real program answers them.
json claude_opening(const json& models) {
  json steps = json::array({{{"expect", {{"type", "control_request"}, {"request", {{"subtype", "initialize"}}}}},
                             {"result", {{"commands", json::array()}, {"models", models}}}}});
  for (const char* subtype : {"get_settings", "apply_flag_settings", "set_permission_mode", "get_settings"}) {
    steps.push_back({{"expect", {{"type", "control_request"}, {"request", {{"subtype", subtype}}}}}, {"program", true}});
  }
  return steps;
}

TEST(ClaudeTurn, SubscribedBrowserSeesTheTurnPatchForPatch) {
  // The stream is written for a placeholder conversation; the fake stamps
  // each message with the conversation the server opened. It starts once
  // the browser holds the configured document, so that every change of the
  // turn reaches it as a patch.
  TemporaryDirectory signals{"tidewharf-turn"};
  const fs::path go_on = signals.path / "go-on";
  const json models = json::array({{{"value", "default"}, {"resolvedModel", "claude-x"}, {"supportedEffortLevels", {"low", "high"}}},
                                   {{"value", "opus"}}});
  json scenario = claude_opening(models);
  scenario.push_back({{"wait_for_file", go_on.string()}});
  for (const TurnStep& step : claude_turn_stream("placeholder")) {
    scenario.push_back({{"send_in_conversation", step.message}});
  }
  scenario.push_back({{"serve", {{"replies", {{"list_models", {{"result", {{"models", models}}}}}}}}}});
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
  std::ofstream(go_on) << "";

  // No prompt went out through the server (the queue does not send yet), so
  // no turn runs: the stream fills the thread, while the marks that follow a
  // running turn (title and queue from the prompt's echo, thinking, the
  // answer's end) stay as they were. The model that the stream reports makes
  // the session ask for the model list again; its answer comes last.
  const std::set<std::string> turn_marks = {"/title", "/queue/0", t + "/is_thinking", t + "/error",
                                            t + "/context_limit", t + "/is_active", t + "/can_stop"};
  std::vector<json> expected;
  for (const TurnStep& step : claude_turn_stream(conversation)) {
    for (const json& patch : step.patches) {
      json kept = json::array();
      for (const json& operation : patch) {
        if (!turn_marks.contains(operation["path"].get<std::string>())) kept.push_back(operation);
      }
      if (!kept.empty()) expected.push_back(kept);
    }
  }
  ASSERT_EQ(expected.size(), 12u);
  expected.push_back(json::array({op("replace", "/available_models", {"default", "opus"}),
                                  op("replace", "/available_efforts", {"low", "high"})}));
  for (const json& patch : expected) {
    json note = creator.next();
    ASSERT_EQ(note.value("method", ""), "session.patch") << note.dump();
    EXPECT_EQ(note["params"]["session_id"], session_id);
    EXPECT_EQ(note["params"]["patch"], patch);
    apply_received(document, note["params"]["patch"]);
  }
  const json& thread = document["threads"][conversation];
  EXPECT_EQ(thread["messages"], claude_turn_messages());
  EXPECT_EQ(thread["context_tokens"], 40);
  EXPECT_EQ(thread["error"], nullptr);
  for (const char* flag : {"is_active", "is_thinking", "can_stop", "is_stopping", "is_loading"}) {
    EXPECT_EQ(thread[flag], false) << flag;
  }
  EXPECT_EQ(document["is_loading"], false);
  EXPECT_EQ(document["can_continue"], false);
  EXPECT_EQ(document["available_efforts"], json({"low", "high"}));

  Browser watcher(server.port());
  EXPECT_EQ(watcher.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  EXPECT_EQ(whole_document(watcher.next(), session_id), document);
  // Nothing more came to the first browser: the next thing it reads is the
  // reply to its own request.
  json listing = creator.call("get_sessions", json::object());
  EXPECT_TRUE(result_of(listing).contains("sessions")) << listing.dump();
}

// A Claude Code that reports its sandbox as not enabled after it was asked
// to enable it must not run: the session fails before it is configured.
TEST(ClaudeTurn, UnconfirmedSandboxFailsTheSession) {
  FakeAgents fakes(json::array({{{"serve", {{"claude_effective_sandbox", {{"enabled", false}}}}}}}));
  TestServer server;
  const fs::path work = fakes.scratch.path / "work";
  Browser creator(server.port());
  json reply = creator.call("create_session", {{"agent_id", "claude-code"}, {"cwd", work.string()}});
  const std::string session_id = result_of(reply).value("session_id", "");
  ASSERT_TRUE(session_id.starts_with("claude-code/")) << reply.dump();
  const std::string conversation = session_id.substr(std::string("claude-code/").size());
  json document = whole_document(creator.next(), session_id);
  ASSERT_TRUE(document.is_object());
  while (document["threads"][conversation]["error"].is_null()) {
    json note = creator.next();
    ASSERT_EQ(note.value("method", ""), "session.patch") << note.dump();
    apply_received(document, note["params"]["patch"]);
  }
  EXPECT_EQ(document["threads"][conversation]["error"],
            "The agent process failed. Claude Code did not confirm sandbox setting enabled.");
  EXPECT_EQ(document["available_commands"], json::array());
  EXPECT_EQ(document["threads"][conversation]["cwd"], nullptr);
  // The sandbox was asked for, in full, before the check.
  std::vector<std::string> subtypes;
  for (const json& event : fake_events(fakes.log)) {
    if (event["event"] == "received" && event["message"].value("type", "") == "control_request") {
      subtypes.push_back(event["message"]["request"].value("subtype", ""));
    }
  }
  ASSERT_GE(subtypes.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(subtypes.begin() + 1, subtypes.begin() + 5),
            (std::vector<std::string>{"get_settings", "apply_flag_settings", "set_permission_mode", "get_settings"}));
}

}  // namespace
}  // namespace tidewharf
