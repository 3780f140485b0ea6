// One Codex turn through the real program: the fake Codex app-server, once
// the browser holds the document, writes a turn with reasoning, streamed
// text, a command that asks approval and streams its output, a file change,
// a web search and a failed end. The browser builds the document from the
// patches it gets; the approval that Codex settles elsewhere lapses on the
// wire with the error Codex expects.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "json_patch/apply_patch.hpp"
#include "session_browser.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;
using namespace testing_support;

constexpr const char* kThread = "codex-e2e-thread";

void apply_received(json& document, const json& patch) {
  std::vector<PatchOperation> operations;
  for (const json& op : patch) {
    const std::string kind = op["op"];
    if (kind == "add") operations.push_back(add_op(op["path"], op["value"]));
    if (kind == "replace") operations.push_back(replace_op(op["path"], op["value"]));
    if (kind == "remove") operations.push_back(remove_op(op["path"]));
    if (kind == "append") operations.push_back(append_op(op["path"], op["value"]));
  }
  ASSERT_EQ(operations.size(), patch.size()) << patch.dump();
  ASSERT_TRUE(apply_patch(document, operations).ok()) << patch.dump();
}

json notify(const std::string& method, json params) {
  params["threadId"] = kThread;
  return {{"send", {{"method", method}, {"params", std::move(params)}}}};
}

json item(const std::string& method, json value) {
  return notify(method, {{"turnId", "turn-1"}, {"item", std::move(value)}});
}

json codex_turn(const std::string& go_on) {
  const json change = {{"path", "notes.txt"}, {"kind", {{"type", "update"}}}, {"diff", "@@ -1 +1 @@\n-old\n+new\n"}};
  const json command = {{"id", "cmd1"}, {"type", "commandExecution"}, {"command", "make test"}};
  json completed_command = command;
  completed_command.update({{"status", "completed"}, {"exitCode", 0}, {"aggregatedOutput", "ok 1\nok 2\n"}, {"durationMs", 40}});
  json steps = json::array({
      {{"expect", {{"method", "initialize"}}}, {"result", {{"userAgent", "codex_fake/0.0.0"}}}},
      {{"expect", {{"method", "initialized"}}}},
      {{"expect", {{"method", "thread/start"}}},
       {"result", {{"thread", {{"id", kThread}, {"preview", ""}, {"name", nullptr}}},
                   {"model", "gpt-5-codex"},
                   {"cwd", "/work"},
                   {"reasoningEffort", "medium"},
                   {"approvalPolicy", "on-request"},
                   {"approvalsReviewer", "user"},
                   {"activePermissionProfile", {{"id", "tidewharf_manual"}}}}}},
      {{"expect", {{"method", "model/list"}, {"params", {{"includeHidden", false}}}}},
       {"result", {{"data", {{{"model", "gpt-5-codex"},
                              {"supportedReasoningEfforts", {{{"reasoningEffort", "low"}}, {{"reasoningEffort", "medium"}}}},
                              {"serviceTiers", {{{"id", "priority"}}}}}}}}}},
      {{"expect", {{"method", "thread/list"}, {"params", {{"ancestorThreadId", kThread}, {"limit", 100}}}}},
       {"result", {{"data", json::array()}}}},
      {{"wait_for_file", go_on}},
      notify("turn/started", {{"turn", {{"id", "turn-1"}, {"status", "inProgress"}}}}),
      item("item/started", {{"id", "r1"}, {"type", "reasoning"}}),
      notify("item/agentMessage/delta", {{"turnId", "turn-1"}, {"itemId", "a1"}, {"delta", "Looking"}}),
      notify("item/agentMessage/delta", {{"turnId", "turn-1"}, {"itemId", "a1"}, {"delta", " around."}}),
      item("item/completed", {{"id", "a1"}, {"type", "agentMessage"}, {"text", "Looking around."}}),
      item("item/started", command),
      {{"send",
        {{"id", 0},
         {"method", "item/commandExecution/requestApproval"},
         {"params", {{"threadId", kThread}, {"turnId", "turn-1"}, {"itemId", "cmd1"}, {"reason", "Runs the tests"},
                     {"command", "make test"}, {"availableDecisions", {"accept", "decline"}}}}}}},
      notify("serverRequest/resolved", {{"requestId", 0}}),
      {{"expect", {{"id", 0}, {"error", {{"code", -32000}, {"message", "The permission request is no longer pending."}}}}}},
      notify("item/commandExecution/outputDelta", {{"turnId", "turn-1"}, {"itemId", "cmd1"}, {"delta", "ok 1\n"}}),
      notify("item/commandExecution/outputDelta", {{"turnId", "turn-1"}, {"itemId", "cmd1"}, {"delta", "ok 2\n"}}),
      item("item/completed", completed_command),
      item("item/started", {{"id", "fc1"}, {"type", "fileChange"}, {"changes", {change}}}),
      item("item/completed", {{"id", "fc1"}, {"type", "fileChange"}, {"status", "completed"}, {"changes", {change}}}),
      item("item/completed", {{"id", "ws1"}, {"type", "webSearch"}, {"query", "asio"},
                              {"action", {{"type", "search"}, {"queries", {"asio awaitable"}}}}}),
      notify("turn/completed", {{"turn", {{"id", "turn-1"}, {"status", "failed"}, {"error", {{"message", "Rate limit reached."}}}}}}),
      {{"serve", json::object()}},
  });
  return steps;
}

TEST(CodexTurn, SubscribedBrowserSeesTheTurnAndTheLapsedApproval) {
  TemporaryDirectory signals{"tidewharf-codex-turn"};
  const fs::path go_on = signals.path / "go-on";
  FakeAgents fakes(codex_turn(go_on.string()));
  TestServer server;
  const fs::path work = fakes.scratch.path / "work";

  Browser browser(server.port());
  json reply = browser.call("create_session", {{"agent_id", "codex"}, {"cwd", work.string()}});
  const std::string session_id = result_of(reply).value("session_id", "");
  ASSERT_EQ(session_id, std::string("codex/") + kThread) << reply.dump();
  json document = whole_document(browser.next(), session_id);
  ASSERT_TRUE(document.is_object());
  std::ofstream(go_on) << "";

  const std::string t = std::string("/threads/") + kThread;
  bool approval_shown = false;
  std::vector<std::string> output_ops;
  // The turn has ended once its error shows and the flags let the user go on.
  while (!document["threads"][kThread]["error"].is_string() || document["threads"][kThread]["can_stop"] != false) {
    json note = browser.next();
    ASSERT_EQ(note.value("method", ""), "session.patch") << note.dump();
    for (const json& op : note["params"]["patch"]) {
      const std::string path = op["path"];
      if (path.ends_with("/needs_approval") && op["value"] == true) approval_shown = true;
      if (op["value"].is_object() && op["value"].value("needs_approval", false)) {
        approval_shown = true;
      }
      if (path.ends_with("/output")) output_ops.push_back(op["op"]);
    }
    apply_received(document, note["params"]["patch"]);
  }

  const json& thread = document["threads"][kThread];
  EXPECT_EQ(thread["error"], "Rate limit reached.");
  EXPECT_TRUE(approval_shown);
  EXPECT_EQ(output_ops, (std::vector<std::string>{"replace", "append"}));
  const json& messages = thread["messages"];
  ASSERT_EQ(messages.size(), 4u) << messages.dump(2);
  EXPECT_EQ(messages[0], json({{"id", "a1"}, {"role", "assistant"}, {"type", "text"}, {"text", "Looking around."}, {"images", json::array()}}));

  json command = messages[1];
  EXPECT_EQ(command["name"], "command");
  EXPECT_EQ(command["command"], "make test");
  EXPECT_EQ(command["output"], "ok 1\nok 2\n");
  EXPECT_EQ(command["exit_code"], 0);
  EXPECT_EQ(command["duration_ms"], 40);
  for (const char* flag : {"needs_approval", "running", "rejected", "cancelled", "failed"}) EXPECT_EQ(command[flag], false) << flag;
  EXPECT_EQ(command["completed"], true);

  const json& patch = messages[2];
  EXPECT_EQ(patch["name"], "patch");
  ASSERT_EQ(patch["changes"].size(), 1u);
  EXPECT_EQ(patch["changes"][0]["path"], "notes.txt");
  EXPECT_NE(patch["changes"][0]["patch"].get<std::string>().find("+new"), std::string::npos);

  EXPECT_EQ(messages[3]["name"], "search");
  EXPECT_EQ(messages[3]["detail"], "asio awaitable");
  EXPECT_EQ(document["unread"], true);
  EXPECT_EQ(thread["is_active"], false);
  // The conversation was configured from Codex's opening and its model list.
  EXPECT_EQ(thread["model"], "gpt-5-codex");
  EXPECT_EQ(thread["effort"], "medium");
  EXPECT_EQ(thread["cwd"], "/work");
  EXPECT_EQ(document["approval_mode"], "manual");
  EXPECT_EQ(document["available_models"], json({"gpt-5-codex"}));
  EXPECT_EQ(document["available_efforts"], json({"low", "medium"}));
  EXPECT_EQ(document["fast_available"], true);
  EXPECT_EQ(document["is_loading"], false);

  // A browser that subscribes now gets the same document whole.
  Browser watcher(server.port());
  EXPECT_EQ(watcher.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  EXPECT_EQ(whole_document(watcher.next(), session_id), document);

  // The fake read the lapse error for its request 0 (it fails its scenario otherwise).
  for (const json& event : fake_events(fakes.log)) EXPECT_NE(event.value("event", ""), "failure") << event.dump();
}

}  // namespace
}  // namespace tidewharf
