// Codex settings and the queue through the real program: the six settings
// commands as Codex reads them and confirms or refuses them, the model list
// read page by page, and queued messages sent as one turn. The fake plays
// Codex; a subscribed browser builds the document from its patches.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex_scenario.hpp"
#include "session_browser.hpp"
#include "test_server.hpp"

namespace tidewharf::codex_settings_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// Each test writes a script of steps for the fake Codex, starts a real server and browser around
// it through CodexSession, and then compares two records: the document the browser builds from
// patches, and the log of what the fake read. Work goes in through CodexSession::queue, and its
// effects come back as later patches, so checks wait for a state instead of reading it at once.
// One session serves a whole test, so the document and the log keep growing from step to step. A
// script has to be complete before the session is constructed, and each test ends by looking for
// failure events in the fake's log.
constexpr const char* kThread = "codex-settings-thread";

// What Codex reports of its thread's settings after a change.
json settings_updated(const std::string& model, const std::string& effort, json tier, const std::string& profile) {
  // The tier is a json, not a string, because no tier is sent as null: nullptr here gives
  // "serviceTier": null, while "fast" gives the string.
  return codex_notify(kThread, "thread/settings/updated",
                      {{"threadSettings",
                        {{"model", model},
                         {"cwd", "/work"},
                         {"effort", effort},
                         {"serviceTier", std::move(tier)},
                         {"approvalPolicy", "on-request"},
                         {"approvalsReviewer", "user"},
                         {"activePermissionProfile", {{"id", profile}}}}}});
}

// Every request the fake read, in order.
std::vector<json> requests_read(const fs::path& log) {
  std::vector<json> requests;
  for (const json& event : fake_events(log)) {
    // A request carries both a method and an id. Notifications lack the id and replies lack the
    // method, so both are left out. The event kind is tested first, so "message" is looked up only
    // in "received" events.
    if (event.value("event", "") == "received" && event["message"].contains("method") &&
        event["message"].contains("id")) {
      requests.push_back(event["message"]);
    }
  }
  return requests;
}

// A session of the fake Codex playing `steps`, created by `browser`, with
// the document it has once loaded.
struct CodexSession {
  // The order of these members matters. They are constructed from top to bottom, so the fakes
  // exist before the server starts and the server has its port before the browser asks for it.
  // They are destroyed in reverse, the browser first.
  FakeAgents fakes;
  TestServer server;
  Browser browser{server.port()};
  std::string session_id;
  json document;

  explicit CodexSession(const json& steps) : fakes(steps) {
    json reply = browser.call("create_session", {{"agent_id", "codex"}, {"cwd", (fakes.scratch.path / "work").string()}});
    session_id = result_of(reply).value("session_id", "");
    // The session id is the agent's name and Codex's own thread id, here
    // "codex/codex-settings-thread". This is an EXPECT because gtest's ASSERT macros return from
    // the function and cannot be used in a constructor.
    EXPECT_EQ(session_id, std::string("codex/") + kThread) << reply.dump();
    document = whole_document(browser.next(), session_id);
  }

  // Queues `text`, reading the patches that come before the reply into the
  // document.
  void queue(const std::string& text, const json& images = json::array()) {
    // The reply may come after any number of patches, so the id of the call is kept to tell the
    // two apart.
    const int id = browser.send("session.queue_message", {{"session_id", session_id}, {"text", text}, {"images", images}});
    for (;;) {
      json message = browser.next();
      if (!message.is_object()) return;
      // A patch has no id and yields null here, which never equals the number, so it falls through
      // to be applied.
      if (message.value("id", json()) == id) {
        EXPECT_EQ(result_of(message), json({{"success", true}})) << message.dump();
        return;
      }
      // Patches build on one another, so those read while waiting must be applied too. Dropping
      // one would leave the document behind for every later check.
      apply_received(document, message["params"]["patch"]);
    }
  }
};

TEST(CodexSettings, EachCommandIsConfirmedByCodexOrShowsItsRefusal) {
  const json refusal = {{"code", -32600}, {"message", "Codex refused the change."}};
  const std::string differ = "Codex reported settings that differ from the queued command.";
  const std::string long_title(10'000, 't');
  // One row drives both sides: method, params, answer and after become the fake's script, while
  // shown and error are what the browser must end up with. An empty method marks a command that
  // must be refused without any request to Codex.
  struct Case {
    std::string command;
    std::string method;
    json params;               // besides threadId
    json answer;               // {"result": ...} or {"error": ...}
    std::vector<json> after;   // what Codex writes once it answered
    json shown;                // pointer -> value, once the command left the queue
    json error;                // the main thread's error then
  };
  const std::string t = std::string("/threads/") + kThread;
  // Changing the model makes the server ask for the model list again, so this step follows the
  // settings notification in the first case. Its answer brings the three efforts that case
  // expects, and "fast" is offered only through additionalSpeedTiers, as serviceTiers is empty.
  // The null nextCursor ends the list after one page.
  const json confirmed_model_list = {
      {"expect", {{"method", "model/list"}, {"params", {{"includeHidden", false}}}}},
      {"result",
       {{"data", {codex_model("gpt-5-codex"),
                  {{"model", "gpt-5.1-codex"},
                   {"supportedReasoningEfforts",
                    {{{"reasoningEffort", "low"}}, {{"reasoningEffort", "medium"}}, {{"reasoningEffort", "high"}}}},
                   {"serviceTiers", json::array()},
                   {"additionalSpeedTiers", {"fast"}}}}},
        {"nextCursor", nullptr}}}};
  // The cases run in this order in one session, and each starts from what the earlier ones left.
  // "/effort low" must still show "high", for example, because the second case set it and Codex
  // then reports "high" again. Moving or removing a row means checking the expected values of
  // those after it. The first rename also fixes how titles are trimmed: the outer spaces go, the
  // double space inside stays.
  const std::vector<Case> cases = {
      {"/model gpt-5.1-codex", "thread/settings/update", {{"model", "gpt-5.1-codex"}}, {{"result", json::object()}},
       {settings_updated("gpt-5.1-codex", "medium", nullptr, "tidewharf_manual"), confirmed_model_list},
       {{t + "/model", "gpt-5.1-codex"}, {"/available_efforts", {"low", "medium", "high"}}, {"/fast_available", true}},
       nullptr},
      {"/effort high", "thread/settings/update", {{"effort", "high"}}, {{"result", json::object()}},
       {settings_updated("gpt-5.1-codex", "high", nullptr, "tidewharf_manual")}, {{t + "/effort", "high"}}, nullptr},
      {"/fast on", "thread/settings/update", {{"serviceTier", "fast"}}, {{"result", json::object()}},
       {settings_updated("gpt-5.1-codex", "high", "fast", "tidewharf_manual")}, {{t + "/fast", true}}, nullptr},
      {"/approval auto", "thread/settings/update",
       {{"permissions", "tidewharf_auto"}, {"approvalPolicy", "on-request"}, {"approvalsReviewer", "user"}},
       {{"result", json::object()}}, {settings_updated("gpt-5.1-codex", "high", "fast", "tidewharf_auto")},
       {{"/approval_mode", "auto"}}, nullptr},
      {"/rename  Release notes  draft ", "thread/name/set", {{"name", "Release notes  draft"}},
       {{"result", json::object()}}, {codex_notify(kThread, "thread/name/updated", {{"threadName", "Release notes  draft"}})},
       {{"/title", "Release notes  draft"}}, nullptr},
      {"/compact", "thread/compact/start", json::object(), {{"result", json::object()}},
       {codex_notify(kThread, "turn/started", {{"turn", {{"id", "turn-c"}, {"status", "inProgress"}}}}),
        codex_item(kThread, "item/started", "turn-c", {{"id", "compact-1"}, {"type", "contextCompaction"}}),
        codex_item(kThread, "item/completed", "turn-c", {{"id", "compact-1"}, {"type", "contextCompaction"}}),
        codex_notify(kThread, "turn/completed", {{"turn", {{"id", "turn-c"}, {"status", "completed"}}}})},
       {{t + "/messages/0/name", "compact"}, {t + "/messages/0/completed", true}, {t + "/is_active", false}}, nullptr},
      // Refusals: an error reply, or a confirmation of something else.
      {"/model gpt-5-codex", "thread/settings/update", {{"model", "gpt-5-codex"}}, {{"error", refusal}}, {},
       {{t + "/model", "gpt-5.1-codex"}}, "Codex refused the change."},
      {"/effort low", "thread/settings/update", {{"effort", "low"}}, {{"result", json::object()}},
       {settings_updated("gpt-5.1-codex", "high", "fast", "tidewharf_auto")}, {{t + "/effort", "high"}}, differ},
      {"/fast off", "thread/settings/update", {{"serviceTier", nullptr}}, {{"error", refusal}}, {}, {{t + "/fast", true}},
       "Codex refused the change."},
      {"/approval manual", "thread/settings/update",
       {{"permissions", "tidewharf_manual"}, {"approvalPolicy", "on-request"}, {"approvalsReviewer", "user"}},
       {{"result", json::object()}}, {settings_updated("gpt-5.1-codex", "high", "fast", "tidewharf_auto")},
       {{"/approval_mode", "auto"}}, differ},
      {"/rename Other", "thread/name/set", {{"name", "Other"}}, {{"error", refusal}}, {},
       {{"/title", "Release notes  draft"}}, "Codex refused the change."},
      {"/compact", "thread/compact/start", json::object(), {{"error", refusal}}, {}, {{t + "/is_active", false}},
       "Codex refused the change."},
      // Refused before Codex hears of them.
      {"/effort extreme", "", nullptr, nullptr, {}, {{t + "/effort", "high"}},
       "The current model does not offer effort extreme."},
      {"/approval sometimes", "", nullptr, nullptr, {}, {{"/approval_mode", "auto"}},
       "Use /approval manual or /approval auto."},
      {"/rename  ", "", nullptr, nullptr, {}, {{"/title", "Release notes  draft"}},
       "Use /rename followed by a title, without image attachments."},
      {"/compact now", "", nullptr, nullptr, {}, {}, "Use /compact without arguments or image attachments."},
      {"/fast on soon", "", nullptr, nullptr, {}, {{t + "/fast", true}},
       "/fast requires one value and no image attachments."},
      // A title of 10 KB goes cut to 1,024 bytes; a title that long from
      // Codex is shown cut the same way.
      {"/rename " + long_title, "thread/name/set", {{"name", long_title.substr(0, 1024)}}, {{"result", json::object()}},
       {codex_notify(kThread, "thread/name/updated", {{"threadName", long_title}})},
       {{"/title", long_title.substr(0, 1024)}}, nullptr},
  };
  std::vector<json> steps;
  for (const Case& c : cases) {
    // A command refused by the server gets no step. With one, the fake would wait for a request
    // that never comes and the later cases would be out of step.
    if (c.method.empty()) continue;
    json params = c.params;
    params["threadId"] = kThread;
    json expect = {{"expect", {{"method", c.method}, {"params", params}}}};
    // Puts the answer beside "expect" in the same step, so "/effort high" becomes one step with
    // "expect" and "result", followed by its settings notification.
    expect.update(c.answer);
    steps.push_back(expect);
    for (const json& step : c.after) steps.push_back(step);
  }
  steps.push_back({{"serve", json::object()}});
  CodexSession s(then(codex_opening(kThread, {json::array({codex_model("gpt-5-codex"), codex_model("gpt-5.1-codex")})}),
                      steps));
  // The opening has to be over before the first command, so that the model and efforts the
  // commands are checked against are known.
  read_until_loaded(s.browser, s.document);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.substr(0, 40));
    // Taken before the command is queued, so that a request caused by it shows as a higher count.
    const std::size_t requests_before = requests_read(s.fakes.log).size();
    s.queue(c.command);
    // The error alone cannot show that a command is done: "/rename Other" and the "/compact" after
    // it expect the same text, so the queue must be empty as well. Comparing the error in
    // successful cases too proves that an old one is cleared, as in the last case, which expects
    // null right after a refusal.
    auto settled = [&](const json& d) {
      if (!d["queue"].empty() || d["threads"][kThread]["error"] != c.error) return false;
      for (const auto& [pointer, value] : c.shown.items()) {
        const json::json_pointer at(pointer);
        // The pointer may lead to something not there yet, such as message 0 before the compaction
        // shows. Reading a missing key of a const json is undefined, so contains has to come
        // first.
        if (!d.contains(at) || d[at] != value) return false;
      }
      return true;
    };
    // Stops the whole test, since later cases build on the state this one should have reached.
    ASSERT_TRUE(follow_until(s.browser, s.document, settled)) << s.document.dump();
    if (c.method.empty()) {
      EXPECT_EQ(requests_read(s.fakes.log).size(), requests_before);
      continue;
    }
    // The request Codex read, as the command asks it.
    json expected = c.params;
    expected["threadId"] = kThread;
    json last;
    for (const json& request : requests_read(s.fakes.log)) {
      // Several cases use the same method, so each match overwrites the one before and the newest
      // remains. Requests of other methods, such as the model list read after "/model", are passed
      // over.
      if (request["method"] == c.method) last = request;
    }
    EXPECT_EQ(last["params"], expected) << last.dump();
  }
  for (const json& event : fake_events(s.fakes.log)) EXPECT_NE(event.value("event", ""), "failure") << event.dump();
}

// The model list of three pages: each next page asked with the cursor of
// the one before, the models shown whole and in order.
TEST(CodexSettings, ModelListOfThreePagesArrivesWholeAndInOrder) {
  // "o3" is on the first and the third page. Six entries must therefore show as five names, with
  // "o3" kept at its first place.
  const std::vector<json> pages = {
      json::array({codex_model("gpt-5-codex", true), codex_model("o3")}),
      json::array({codex_model("gpt-5.1-codex"), codex_model("o4-mini")}),
      json::array({codex_model("codex-mini"), codex_model("o3")}),
  };
  CodexSession s(then(codex_opening(kThread, pages), {{{"serve", json::object()}}}));
  read_until_loaded(s.browser, s.document);
  EXPECT_EQ(s.document["available_models"], json({"gpt-5-codex", "o3", "gpt-5.1-codex", "o4-mini", "codex-mini"}));
  EXPECT_EQ(s.document["available_efforts"], json({"low", "medium"}));
  EXPECT_EQ(s.document["fast_available"], true);
  std::vector<json> cursors;
  for (const json& request : requests_read(s.fakes.log)) {
    // A request without a cursor is recorded as null, so the expected list proves three things:
    // the first page is asked without one, each later page with the cursor handed out before it,
    // and there is no fourth request.
    if (request["method"] == "model/list") cursors.push_back(request["params"].value("cursor", json()));
  }
  EXPECT_EQ(cursors, (std::vector<json>{nullptr, "page-1", "page-2"}));
  for (const json& event : fake_events(s.fakes.log)) EXPECT_NE(event.value("event", ""), "failure") << event.dump();
}

// Messages queued while the conversation opens go to Codex as one turn
// once it has opened: one "turn/start" with every message's parts, all
// marked sent in one patch.
TEST(CodexSettings, ThreeQueuedMessagesGoAsOneTurn) {
  // Declared before the session so that it outlives it, as the script waits for a file in this
  // directory.
  TemporaryDirectory signals{"tidewharf-codex-batch"};
  const fs::path go_on = signals.path / "go-on";
  // The wait is part of the opening, which holds the conversation unopened while the messages are
  // queued. The turn/start step expects only the method; its params are compared at the end from
  // the log.
  CodexSession s(then(codex_opening(kThread, {json::array({codex_model("gpt-5-codex")})}, {{{"wait_for_file", go_on.string()}}}),
                      {{{"expect", {{"method", "turn/start"}}}, {"result", {{"turn", {{"id", "turn-1"}, {"status", "inProgress"}}}}}},
                       {{"serve", json::object()}}}));
  s.queue("first");
  s.queue("second");
  s.queue("third", json::array({json::array({"shot.png", "data:image/png;base64,iVBORw0KGgo="})}));
  ASSERT_EQ(s.document["queue"].size(), 3u) << s.document.dump();
  std::vector<std::string> ids;
  for (const json& entry : s.document["queue"]) {
    EXPECT_EQ(entry["sent"], false);
    // The ids are kept because the turn must later carry the first of them.
    ids.push_back(entry["id"]);
  }
  // Creating the file is the signal; its content does not matter. It must come after the checks
  // above, which need all three messages still unsent.
  std::ofstream(go_on) << "";

  // The three become sent together, in one patch.
  std::vector<std::string> sent;
  // Ends with the first patch that marks anything sent. If the marks were spread over two patches,
  // only those of the first would be collected and the comparison below would fail.
  while (sent.empty()) {
    json note = s.browser.next();
    ASSERT_EQ(note.value("method", ""), "session.patch") << note.dump();
    for (const json& op : note["params"]["patch"]) {
      if (op["path"].get<std::string>().starts_with("/queue/") && op["value"] == true) sent.push_back(op["path"]);
    }
    apply_received(s.document, note["params"]["patch"]);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"/queue/0/sent", "/queue/1/sent", "/queue/2/sent"}));

  std::vector<json> turns;
  // The browser can see the messages marked sent before the fake has logged the request, so the
  // log is polled. The list is cleared on each try, or a request found twice would count as two
  // turns.
  ASSERT_TRUE(eventually([&] {
    turns.clear();
    for (const json& request : requests_read(s.fakes.log)) {
      if (request["method"] == "turn/start") turns.push_back(request);
    }
    return !turns.empty();
  }));
  ASSERT_EQ(turns.size(), 1u);
  // Three messages become four input parts, the picture following the text it was queued with.
  // Only its data URL is passed on, not the name "shot.png", and the id of the first message
  // stands for the whole turn.
  EXPECT_EQ(turns[0]["params"], json({{"threadId", kThread},
                                      {"clientUserMessageId", ids[0]},
                                      {"input",
                                       {{{"type", "text"}, {"text", "first"}},
                                        {{"type", "text"}, {"text", "second"}},
                                        {{"type", "text"}, {"text", "third"}},
                                        {{"type", "image"}, {"url", "data:image/png;base64,iVBORw0KGgo="}}}}}));
  for (const json& event : fake_events(s.fakes.log)) EXPECT_NE(event.value("event", ""), "failure") << event.dump();
}

}  // namespace
}  // namespace tidewharf::codex_settings_test
