// One Codex turn through the real program: the fake Codex app-server, once
// the browser holds the document, writes a turn with reasoning, streamed
// text, a command that asks approval and streams its output, a file change,
// a web search and a failed end. The browser builds the document from the
// patches it gets; the approval that Codex settles elsewhere lapses on the
// wire with the error Codex expects, and each approval that the browser
// answers reaches Codex in Codex's own shape.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "codex_scenario.hpp"
#include "session_browser.hpp"
#include "test_server.hpp"

namespace tidewharf::codex_turn_test {
namespace {

using nlohmann::json;
using namespace testing_support;

constexpr const char* kThread = "codex-e2e-thread";

json notify(const std::string& method, json params) { return codex_notify(kThread, method, std::move(params)); }

json item(const std::string& method, json value) { return codex_item(kThread, method, "turn-1", std::move(value)); }

json codex_turn(const std::string& go_on) {
  const json change = {{"path", "notes.txt"}, {"kind", {{"type", "update"}}}, {"diff", "@@ -1 +1 @@\n-old\n+new\n"}};
  const json command = {{"id", "cmd1"}, {"type", "commandExecution"}, {"command", "make test"}};
  json completed_command = command;
  completed_command.update({{"status", "completed"}, {"exitCode", 0}, {"aggregatedOutput", "ok 1\nok 2\n"}, {"durationMs", 40}});
  return then(codex_opening(kThread, {json::array({codex_model("gpt-5-codex", true)})}),
              {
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
  // The reasoning item shows nothing; every tool is settled as its item
  // completed, the lapsed approval leaving no reason behind.
  auto tool = [](const std::string& id, const std::string& name, const json& fields) {
    json message = {{"id", id}, {"role", "assistant"}, {"type", "tool"}, {"name", name}, {"changes", json::array()},
                    {"needs_approval", false}, {"running", false}, {"completed", true}, {"rejected", false},
                    {"cancelled", false}, {"failed", false}};
    for (const char* absent : {"command", "detail", "duration_ms", "error", "exit_code", "file_path", "output",
                               "reason", "signal"}) {
      message[absent] = nullptr;
    }
    message.update(fields);
    return message;
  };
  const json expected = {
      {{"id", "a1"}, {"role", "assistant"}, {"type", "text"}, {"text", "Looking around."}, {"images", json::array()}},
      tool("cmd1", "command",
           {{"command", "make test"}, {"output", "ok 1\nok 2\n"}, {"exit_code", 0}, {"duration_ms", 40}}),
      tool("fc1", "patch",
           {{"changes", {{{"path", "notes.txt"}, {"new_path", nullptr}, {"patch", "@@ -1 +1 @@\n-old\n+new\n"},
                          {"before_text", nullptr}, {"after_text", nullptr}, {"created", false}, {"deleted", false},
                          {"fragment", false}}}}}),
      tool("ws1", "search", {{"detail", "asio awaitable"}}),
  };
  EXPECT_EQ(thread["messages"], expected) << thread["messages"].dump(2);
  // A failed turn can be continued.
  EXPECT_EQ(document["can_continue"], true);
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

// The browser answers each kind of Codex approval; Codex reads the answer
// in its own shape, byte for byte. A denial that Codex does not settle by
// itself (a "decline" or a permission grant) interrupts the turn first.
TEST(CodexTurn, ApprovalAnswersReachCodexInItsShapes) {
  struct Case {
    std::string item;
    std::string method;
    json params;  // besides threadId, turnId and itemId
    bool allow;
    bool interrupts;
    std::string status;  // the tool's flag once answered; empty: all six false
    std::string line;    // what Codex reads
  };
  const json network = {{"network", {{"enabled", true}}}};
  const std::vector<Case> cases = {
      {"cmd-allow", "item/commandExecution/requestApproval",
       {{"command", "make test"}, {"availableDecisions", {"accept", "cancel"}}}, true, false, "",
       R"({"id":0,"jsonrpc":"2.0","result":{"decision":"accept"}})"},
      {"perm-allow", "item/permissions/requestApproval", {{"permissions", network}}, true, false, "",
       R"({"id":1,"jsonrpc":"2.0","result":{"permissions":{"network":{"enabled":true}},"scope":"turn"}})"},
      {"cmd-cancel", "item/commandExecution/requestApproval",
       {{"command", "rm -rf build"}, {"availableDecisions", {"accept", "cancel", "decline"}}}, false, false, "rejected",
       R"({"id":2,"jsonrpc":"2.0","result":{"decision":"cancel"}})"},
      {"fc-decline", "item/fileChange/requestApproval", {{"availableDecisions", {"accept", "decline"}}}, false, true,
       "rejected", R"({"id":3,"jsonrpc":"2.0","result":{"decision":"decline"}})"},
      {"perm-deny", "item/permissions/requestApproval", {{"permissions", network}}, false, true, "rejected",
       R"({"id":4,"jsonrpc":"2.0","result":{"permissions":{},"scope":"turn"}})"},
  };
  // One turn per case: Codex asks, reads the answer (after the interrupt, if
  // any), and ends the turn.
  std::vector<json> turns;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string turn = "turn-" + std::to_string(i);
    json params = c.params;
    params.update({{"threadId", kThread}, {"turnId", turn}, {"itemId", c.item}, {"reason", "Needs it"}});
    turns.push_back(notify("turn/started", {{"turn", {{"id", turn}, {"status", "inProgress"}}}}));
    turns.push_back({{"send", {{"id", i}, {"method", c.method}, {"params", params}}}});
    if (c.interrupts) {
      turns.push_back({{"expect", {{"method", "turn/interrupt"}, {"params", {{"threadId", kThread}, {"turnId", turn}}}}},
                       {"result", json::object()}});
    }
    turns.push_back({{"expect", {{"id", i}}}});
    turns.push_back(notify("turn/completed",
                           {{"turn", {{"id", turn}, {"status", c.allow ? "completed" : "interrupted"}}}}));
  }
  turns.push_back({{"serve", json::object()}});
  FakeAgents fakes(then(codex_opening(kThread, {json::array({codex_model("gpt-5-codex")})}), turns));
  TestServer server;
  Browser watcher(server.port());
  Browser controls(server.port());
  json reply = watcher.call("create_session", {{"agent_id", "codex"}, {"cwd", (fakes.scratch.path / "work").string()}});
  const std::string session_id = result_of(reply).value("session_id", "");
  ASSERT_EQ(session_id, std::string("codex/") + kThread) << reply.dump();
  json document = whole_document(watcher.next(), session_id);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    ASSERT_TRUE(follow_until(watcher, document, [&](const json& d) {
      return message_of(d, kThread, c.item).value("needs_approval", false);
    }));
    EXPECT_EQ(message_of(document, kThread, c.item)["reason"], "Needs it");
    EXPECT_EQ(result_of(controls.call("session.tool_respond", {{"session_id", session_id},
                                                               {"thread_id", kThread},
                                                               {"message_id", c.item},
                                                               {"allow", c.allow}})),
              nullptr);
    ASSERT_TRUE(follow_until(watcher, document, [&](const json& d) {
      const json& message = message_of(d, kThread, c.item);
      return !message.value("needs_approval", true) && (c.status.empty() || message.value(c.status, false));
    }));
    for (const char* flag : {"needs_approval", "running", "completed", "rejected", "cancelled", "failed"}) {
      EXPECT_EQ(message_of(document, kThread, c.item)[flag], flag == c.status) << flag;
    }
    EXPECT_TRUE(eventually([&] { return has_line(fakes.log, c.line); })) << c.line;
    // The turn has ended before the next one asks.
    ASSERT_TRUE(follow_until(watcher, document, [](const json& d) {
      return d["threads"][kThread]["is_active"] == false && d["threads"][kThread]["is_stopping"] == false;
    }));
  }
  // Codex read every answer where its scenario expected it, and no interrupt
  // where it expected none.
  for (const json& event : fake_events(fakes.log)) EXPECT_NE(event.value("event", ""), "failure") << event.dump();
}

}  // namespace
}  // namespace tidewharf::codex_turn_test
