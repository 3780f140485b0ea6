// A Copilot and an ACP conversation with the fake agent as a real child
// process: what the agent writes reaches a subscribed connection as patches
// that build the documented document, and each permission answer goes back
// to the agent in its own dialect, byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "agent/agent_traits.hpp"
#include "runtime/shutdown_watch.hpp"
#include "runtime/sleep.hpp"
#include "session/close_session.hpp"
#include "session/publish_patch.hpp"
#include "session/session_document.hpp"
#include "session_life/queue_message.hpp"
#include "session_life/run_session.hpp"
#include "session_life/tool_respond.hpp"
#include "support/fake_agent_log.hpp"
#include "support/received_patch.hpp"
#include "support/run_async.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_directory.hpp"

namespace tidewharf::copilot_acp_session_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::TemporaryDirectory;

// A subscriber's copy of the document, kept from the session.patch frames
// it receives the way a browser keeps it.
struct Subscriber {
  // Frames wait here until something takes them, so `document` is only as new as the last frame
  // applied.
  QueueReceiver<SharedText> inbox;
  json document;

  // Builds the next state from one frame. Frames must be applied in the order they came, since
  // each incremental patch assumes the document left by the one before.
  void apply(const SharedText& text) {
    const json frame = json::parse(*text);
    EXPECT_EQ(frame.value("method", ""), "session.patch") << *text;
    const json& patch = frame["params"]["patch"];
    // An empty JSON Pointer path names the document's root, so a lone replace there carries the
    // whole document. Taking its value directly lets the copy start out as null, before there is
    // anything to patch.
    if (patch.size() == 1 && patch[0]["op"] == "replace" && patch[0]["path"] == "") {
      document = patch[0]["value"];
      return;
    }
    testing_support::apply_received(document, patch);
  }
  // Applies what has come so far.
  void catch_up() {
    while (auto text = inbox.try_receive()) apply(*text);
  }
  // Applies what came until `seen` holds of the document.
  template <class Seen>
  Task<void> until(Seen seen) {
    // The condition is tested before receiving, so a state already reached returns at once. The
    // loop stops at the first frame that satisfies it and leaves later frames in the inbox, which
    // is why the tests call catch_up before they compare whole documents.
    while (!seen(document)) {
      auto text = co_await inbox.receive();
      // An empty result ends the wait with `seen` still false. Nothing is reported here; the
      // caller's own checks have to notice it.
      if (!text) co_return;
      apply(*text);
    }
  }
};

// Binary mode keeps the "\r\n" of the Copilot headers as written on every platform. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The message the fake read that `pick` chooses, once it has read it.
template <class Pick>
Task<json> fake_received(const fs::path& log, Pick pick) {
  // Reads the whole log again on each round, so a message that arrived before the call is found
  // too, and the earliest match wins. A caller that expects a second message of the same method
  // must therefore pick by content. The loop has no time limit of its own.
  for (;;) {
    for (const json& event : testing_support::fake_events(log)) {
      if (event.value("event", "") == "received" && pick(event["message"])) co_return event["message"];
    }
    // Suspending here, instead of blocking, lets the session's own coroutines go on and produce
    // the message being waited for.
    co_await sleep_for(std::chrono::milliseconds(2));
  }
}

// Must exist before the session starts its agent, since the settings below decide which program
// runs and what it plays. Files named by go() act as gates: the scenario holds a batch or reply
// back until the test creates the file.
struct FakeChild {
  // Declared first because `log` is built from its path, and members are initialised in
  // declaration order.
  TemporaryDirectory scratch{"tidewharf-dialect"};
  testing_support::ScopedEnvironment environment;
  fs::path log = scratch.path / "fake.log";

  // The tests pass an empty `serve` and write scenario.json again afterwards: their batches name
  // go() files, whose paths are known only once the scratch directory exists.
  FakeChild(Agent agent, const json& serve) {
    environment.set(std::string(agent_traits(agent).override_variable), TIDEWHARF_FAKE_AGENT_BIN);
    environment.set("TIDEWHARF_FAKE_SCENARIO", (scratch.path / "scenario.json").string());
    environment.set("TIDEWHARF_FAKE_LOG", log.string());
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // anything can read it. The scenario is an array with one object, {"serve": ...}.
    std::ofstream(scratch.path / "scenario.json") << json::array({{{"serve", serve}}}).dump();
  }
  fs::path go(int batch) const { return scratch.path / ("go-" + std::to_string(batch)); }
  // Only the file's existence matters, so it is left empty: release(1) creates "go-1", the path
  // the scenario gives as its wait_for_file.
  void release(int batch) const { std::ofstream(go(batch)) << ""; }
  // The raw input lies beside the event log, as fake.log.stdin. The log gives parsed messages, so
  // only this copy can prove framing, key order and sequence.
  std::string stdin_bytes() const { return read_file(log.string() + ".stdin"); }
};

// A sub-agent's event differs from the main agent's by an "agentId" beside "type" and "data". With
// an empty `agent_id` the key is left out altogether, not sent as an empty string.
json event(const std::string& type, json data, const std::string& agent_id = "") {
  json body{{"type", type}, {"data", std::move(data)}};
  if (!agent_id.empty()) body["agentId"] = agent_id;
  return {{"jsonrpc", "2.0"}, {"method", "session.event"}, {"params", {{"sessionId", "c-1"}, {"event", body}}}};
}

// Rebuilds the bytes the server should have written from the parsed message. The id is copied
// because the server chose it. Only these four keys are kept, so an extra field in the real
// message would make the later search in the raw input fail.
std::string copilot_answer_frame(const json& received) {
  std::string body = json{{"id", received["id"]},
                          {"jsonrpc", "2.0"},
                          {"method", received["method"]},
                          {"params", received["params"]}}
                         .dump();
  // The length counts the bytes of the body alone, without the header or the blank line. A body of
  // {"id":1} would give "Content-Length: 8".
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Copilot's permission answer is a request of the server's own that names the "requestId", not a
// JSON-RPC response. The method is tested first so that "params" is looked up only in a message
// that has it.
bool is_permission_answer(const json& message, const std::string& request_id) {
  return message.value("method", "") == "session.permissions.handlePendingPermissionRequest" &&
         message["params"].value("requestId", "") == request_id;
}

// A message as the agent reads it on its standard input.
std::string framed(Agent agent, const json& message) {
  // dump() writes compact JSON with sorted keys and escapes line breaks inside strings. One
  // message is therefore one line, and a bare "\n" is enough to end it in the ACP dialect.
  const std::string body = message.dump();
  if (agent == Agent::Copilot) return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return body + "\n";
}

// A session of `agent` on `conversation` whose agent is the fake child, with
// one subscriber, once it has left its loading state.
struct DialectSession {
  // run_session receives only a weak pointer, so the test holds this shared one for as long as it
  // works with the session.
  std::shared_ptr<Session> session;
  ClientConnection connection;
  Subscriber browser;
};

Task<DialectSession> open_dialect_session(Agent agent, const std::string& conversation, const fs::path& cwd) {
  auto session = share_session(*create_session_document(agent, conversation));
  // Set before the agent starts. The Copilot test later expects the sub-agent's thread to show
  // this same directory, though none of its events mention one.
  session->document["threads"][conversation]["cwd"] = cwd.string();
  auto [connection, inbox] = open_client_connection();
  // The copy starts as null, so the first frame has to bring the whole document.
  DialectSession opened{session, connection, Subscriber{std::move(inbox), nullptr}};
  // Subscribing before run_session means that the changes made while loading reach the browser as
  // well.
  add_subscriber(*session, opened.connection);
  auto started = co_await run_session(agent, std::nullopt, std::weak_ptr<Session>(session));
  EXPECT_TRUE(started) << (started ? "" : started.error().display());
  // The type check comes first because the copy is null until the first frame, and a key cannot be
  // looked up in a null constant value.
  auto loaded = [](const json& d) { return d.is_object() && d["is_loading"] == false; };
  co_await opened.browser.until(loaded);
  co_return opened;
}

// Returns a reference into the caller's document, which must outlive it. The index is not checked,
// so assert the number of messages first.
const json& tool(const json& document, const std::string& thread, std::size_t index) {
  return document["threads"][thread]["messages"][index];
}

// Runs in three steps: the saved history at loading, then two batches behind go(1) and go(2). Each
// step draws one permission answer by a different route: refused while starting, allowed by the
// user, and refused because the tool ended unanswered.
TEST(DialectSessions, CopilotTextToolsPermissionsFileDiffsAndASubAgent) {
  // Serves both as the piece sent inside "detailedContent" and as the exact patch expected in the
  // finished document.
  const std::string diff = "--- a/src/a.txt\n+++ b/src/a.txt\n@@ -1 +1 @@\n-old\n+new\n";
  const json saved = json::array({
      json{{"type", "user.message"}, {"data", {{"messageId", "u1"}, {"content", "Fix the bug"}}}},
      // Asked while the session was still starting: refused at once.
      json{{"type", "permission.requested"}, {"data", {{"requestId", "early"}, {"permissionRequest", {{"toolCallId", "t0"}}}}}},
      json{{"type", "assistant.turn_end"}, {"data", json::object()}},
  });
  FakeChild fake(Agent::Copilot, json::object());
  // The first batch leaves t1 waiting for the user. In the second, t2 is asked about without ever
  // being started, and then fails before anyone answers. The two deltas share the id m2, so "Let
  // me " and "look" must join into one message.
  const json batches = json::array({
      {{"wait_for_file", fake.go(1).string()},
       {"send",
        {event("assistant.message_delta", {{"messageId", "m2"}, {"deltaContent", "Let me "}}),
         event("assistant.message_delta", {{"messageId", "m2"}, {"deltaContent", "look"}}),
         event("tool.execution_start", {{"toolCallId", "t1"}, {"toolName", "edit"}, {"arguments", {{"path", "src/a.txt"}}}}),
         event("permission.requested",
               {{"requestId", "r1"},
                {"permissionRequest", {{"toolCallId", "t1"}, {"kind", "write"}, {"intention", "Edit a.txt"}}}})}}},
      {{"wait_for_file", fake.go(2).string()},
       {"send",
        {event("permission.requested",
               {{"requestId", "r2"}, {"permissionRequest", {{"toolCallId", "t2"}, {"kind", "shell"}, {"fullCommandText", "make"}}}}),
         event("subagent.started", {{"toolCallId", "t1"}, {"agentDisplayName", "Reviewer"}}, "sub-1"),
         event("assistant.message", {{"messageId", "s1"}, {"content", "Looks fine"}}, "sub-1"),
         event("subagent.completed", json::object(), "sub-1"),
         event("tool.execution_complete",
               {{"toolCallId", "t1"}, {"success", true}, {"fileEdits", {{{"path", "/src/a.txt"}}}},
                {"result",
                 {{"content", "Edited"},
                  // Each file's piece is matched by name; its Git lines
                  // stay out, and a piece for a file the tool did not
                  // report changes nothing.
                  {"detailedContent", "diff --git a/src/a.txt b/src/a.txt\nindex " + std::string(40, 'a') + ".." +
                                          std::string(40, 'b') + " 100644\n" + diff +
                                          "\ndiff --git a/src/other.txt b/src/other.txt\n"
                                          "--- a/src/other.txt\n+++ b/src/other.txt\n@@ -1 +1 @@\n-x\n+y\n"}}}}),
         event("tool.execution_complete", {{"toolCallId", "t2"}, {"success", false}, {"error", {{"message", "Denied"}}}})}}},
  });
  // Replaces the scenario written by FakeChild, and has to happen before the session is opened.
  // "replies" is keyed by the method the server calls; "later" holds the batches the agent sends
  // unasked.
  std::ofstream(fake.scratch.path / "scenario.json")
      << json::array({{{"serve",
                        {{"replies",
                          {{"session.getMessages", {{"result", {{"events", saved}}}}},
                           // Copilot takes every permission answer; a failed approval would end it.
                           {"session.permissions.handlePendingPermissionRequest", {{"result", {{"success", true}}}}},
                           {"sessions.list", {{"result", {{"sessions", {{{"sessionId", "c-1"}}}}}}}}}},
                         {"later", batches}}}}})
             .dump();

  // Filled inside the coroutine and checked after it, because gtest's ASSERT macros use a plain
  // return, which a coroutine may not contain.
  json final_document;
  std::string early, allowed, dropped;
  testing_support::run_async([&]() -> Task<void> {
    DialectSession opened = co_await open_dialect_session(Agent::Copilot, "c-1", fake.scratch.path);
    auto& [session, connection, browser] = opened;
    // The user did nothing for this one: the refusal was sent during loading, and is found in the
    // log even if it was written before this wait began.
    early = copilot_answer_frame(co_await fake_received(fake.log, [](const json& m) { return is_permission_answer(m, "early"); }));

    fake.release(1);
    // Three messages are the user's prompt, the joined text and t1. Waiting for the approval flag
    // as well matters, since the tool is announced by one event and its request by the next.
    co_await browser.until([](const json& d) {
      const json& messages = d["threads"]["c-1"]["messages"];
      return messages.size() == 3 && messages[2]["needs_approval"] == true;
    });
    // The browser's Allow, as session.tool_respond hands it over.
    tool_respond(*session, "c-1", "t1", true);
    // Waiting for the answer before the second batch is released keeps t1's completion from
    // overtaking the user's decision.
    allowed = copilot_answer_frame(co_await fake_received(fake.log, [](const json& m) { return is_permission_answer(m, "r1"); }));

    fake.release(2);
    // The failure of t2 is the last event of the batch, so once it shows, the events before it
    // have been handled too.
    co_await browser.until([](const json& d) {
      const json& messages = d["threads"]["c-1"]["messages"];
      return messages.size() == 4 && messages[3]["failed"] == true;
    });
    // Nobody answered r2. The tool's completion alone must make the server send a refusal, so that
    // no request of the agent stays open.
    dropped = copilot_answer_frame(co_await fake_received(fake.log, [](const json& m) { return is_permission_answer(m, "r2"); }));
    browser.catch_up();
    final_document = browser.document;
    // The copy built from patches must equal the server's own document, so a change made without a
    // published patch fails here.
    EXPECT_EQ(final_document, session->document);
    co_await close_session(*session).wait();
    release_shutdown_watch();
  });

  const std::string bytes = fake.stdin_bytes();
  // The tail shared by both refusals. Keys are sorted in the output, so "result" follows
  // "requestId" and "sessionId" comes last.
  const std::string reject = R"("result":{"kind":"reject"},"sessionId":"c-1"})";
  EXPECT_NE(early.find(R"("params":{"requestId":"early",)" + reject), std::string::npos) << early;
  // Unlike the refusals, an approval by the user also carries "approvedInteractively". Searching
  // for the closed "params" object as text rules out additional fields.
  EXPECT_NE(allowed.find(R"("params":{"requestId":"r1","result":{"approvedInteractively":true,"kind":"approve-once"},"sessionId":"c-1"})"),
            std::string::npos)
      << allowed;
  EXPECT_NE(dropped.find(R"("params":{"requestId":"r2",)" + reject), std::string::npos) << dropped;
  // Ties the parsed messages to what was really written: each rebuilt frame, header included, must
  // occur in the agent's raw input.
  for (const std::string& frame : {early, allowed, dropped}) EXPECT_NE(bytes.find(frame), std::string::npos) << frame;

  ASSERT_TRUE(final_document.is_object());
  EXPECT_EQ(final_document["title"], "Fix the bug");
  const json& main = final_document["threads"]["c-1"]["messages"];
  // The user's message, the text, t1 and t2. The early request for t0 leaves no message behind,
  // and the sub-agent's text belongs to its own thread.
  ASSERT_EQ(main.size(), 4u) << main.dump();
  EXPECT_EQ(main[0]["text"], "Fix the bug");
  EXPECT_EQ(main[1]["text"], "Let me look");
  const json& edit = tool(final_document, "c-1", 2);
  EXPECT_EQ(edit["name"], "patch");
  EXPECT_EQ(edit["completed"], true);
  EXPECT_EQ(edit["reason"], "Edit a.txt");
  EXPECT_EQ(edit["output"], "Edited");
  // The detailed result describes two files but "fileEdits" lists one. That entry is "/src/a.txt"
  // while the diff says "a/src/a.txt", so the match must cope with the leading slash.
  ASSERT_EQ(edit["changes"].size(), 1u);
  EXPECT_EQ(edit["changes"][0]["path"], "/src/a.txt");
  EXPECT_EQ(edit["changes"][0]["patch"], diff);
  // No start event came for t2, so its kind and command line can only have come from the
  // permission request.
  const json& command = tool(final_document, "c-1", 3);
  EXPECT_EQ(command["name"], "command");
  EXPECT_EQ(command["command"], "make");
  EXPECT_EQ(command["error"], "Denied");
  // The thread is keyed by the event's "agentId". Its name comes from "agentDisplayName", and the
  // completed event makes it inactive.
  const json& child = final_document["threads"]["sub-1"];
  EXPECT_EQ(child["parent_thread_id"], "c-1");
  EXPECT_EQ(child["name"], "Reviewer");
  EXPECT_EQ(child["is_active"], false);
  EXPECT_EQ(child["cwd"], fake.scratch.path.string());
  ASSERT_EQ(child["messages"].size(), 1u);
  EXPECT_EQ(child["messages"][0]["text"], "Looks fine");
}

// Here the permission request is a JSON-RPC request of the agent's, so the answer is a response
// with the agent's id and one of the option ids it offered. The test also checks that the model
// list and approval mode are read from the reply to session/load.
TEST(DialectSessions, AcpTextAToolWithPermissionAndItsDiff) {
  // The ids differ from the kinds on purpose of the check: an answer must look up the option by
  // "kind" and send back its "optionId", here "ok-once" for Allow.
  const json options = json::array({{{"kind", "allow_once"}, {"optionId", "ok-once"}}, {{"kind", "reject_once"}, {"optionId", "no-once"}}});
  auto update = [](json body) {
    return json{{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"sessionId", "a-1"}, {"update", body}}}};
  };
  FakeChild fake(Agent::Antigravity, json::object());
  const json config = json::array(
      {{{"id", "mode"}, {"currentValue", "default"}},
       {{"id", "model"}, {"category", "model"}, {"type", "select"}, {"currentValue", "fast"},
        {"options", {{{"value", "fast"}}, {{"value", "deep"}}}}}});
  // ACP sends the old and new text, not a patch. The server has to compute the patch itself, which
  // the last check of this test looks at.
  const json diff_entry = {{"type", "diff"}, {"path", "/w/a.txt"}, {"oldText", "a\n"}, {"newText", "b\n"}};
  // The request names the tool by id and adds only the diff. Title, kind and location come from
  // the earlier tool_call, so the two must be merged into one message.
  const json asking = {{"jsonrpc", "2.0"},
                       {"id", 41},
                       {"method", "session/request_permission"},
                       {"params",
                        {{"sessionId", "a-1"},
                         {"toolCall", {{"toolCallId", "c1"}, {"content", json::array({diff_entry})}}},
                         {"options", options}}}};
  const json first_batch = json::array(
      {update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "Editing "}}}}),
       update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "now"}}}}),
       update({{"sessionUpdate", "tool_call"}, {"toolCallId", "c1"}, {"title", "Edit a.txt"}, {"kind", "edit"},
               {"status", "pending"}, {"locations", json::array({{{"path", "/w/a.txt"}}})}}),
       asking});
  const json second_batch = json::array(
      {update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}, {"status", "completed"}, {"rawOutput", "Wrote a.txt"}})});
  const json batches = json::array({{{"wait_for_file", fake.go(1).string()}, {"send", first_batch}},
                                    {{"wait_for_file", fake.go(2).string()}, {"send", second_batch}}});
  std::ofstream(fake.scratch.path / "scenario.json")
      << json::array({{{"serve",
                        {{"replies",
                          {{"session/load", {{"result", {{"configOptions", config}}}}},
                           {"session/list",
                            {{"result", {{"sessions", {{{"sessionId", "a-1"}, {"cwd", fake.scratch.path.string()}}}}}}}}}},
                         {"later", batches}}}}})
             .dump();

  json final_document;
  json answer;
  testing_support::run_async([&]() -> Task<void> {
    DialectSession opened = co_await open_dialect_session(Agent::Antigravity, "a-1", fake.scratch.path);
    auto& [session, connection, browser] = opened;
    // Both lists keep the agent's order. The model is the option's "currentValue", and the mode
    // "default" is shown as "manual".
    EXPECT_EQ(browser.document["available_models"], json({"fast", "deep"}));
    EXPECT_EQ(browser.document["threads"]["a-1"]["model"], "fast");
    EXPECT_EQ(browser.document["approval_mode"], "manual");

    // A prompt went out: the agent may ask now.
    session->agent_state = agent_state::Running{};
    fake.release(1);
    co_await browser.until([](const json& d) {
      const json& messages = d["threads"]["a-1"]["messages"];
      // Two text chunks make one message, so the tool is the second.
      return messages.size() == 2 && messages[1]["needs_approval"] == true;
    });
    tool_respond(*session, "a-1", "c1", true);
    // A response has an id but no method. Testing both keeps out a request of the server's own
    // that happens to be numbered 41; the null default covers messages without an id.
    answer = co_await fake_received(fake.log, [](const json& m) { return m.value("id", json()) == 41 && !m.contains("method"); });
    fake.release(2);
    co_await browser.until([](const json& d) { return d["threads"]["a-1"]["messages"][1]["completed"] == true; });
    browser.catch_up();
    final_document = browser.document;
    EXPECT_EQ(final_document, session->document);
    co_await close_session(*session).wait();
    release_shutdown_watch();
  });

  // The selected option goes back exactly as ACP defines it.
  const std::string expected = R"({"id":41,"jsonrpc":"2.0","result":{"outcome":{"optionId":"ok-once","outcome":"selected"}}})";
  EXPECT_EQ(answer.dump(), expected);
  // The line break is part of the search, since it is what ends a message in this dialect.
  EXPECT_NE(fake.stdin_bytes().find(expected + "\n"), std::string::npos) << fake.stdin_bytes();

  ASSERT_TRUE(final_document.is_object());
  const json& messages = final_document["threads"]["a-1"]["messages"];
  ASSERT_EQ(messages.size(), 2u) << messages.dump();
  EXPECT_EQ(messages[0]["text"], "Editing now");
  const json& edit = messages[1];
  EXPECT_EQ(edit["name"], "patch");
  // Taken from the first of the "locations" in the tool_call, while "detail" below is its title.
  EXPECT_EQ(edit["file_path"], "/w/a.txt");
  EXPECT_EQ(edit["detail"], "Edit a.txt");
  EXPECT_EQ(edit["output"], "Wrote a.txt");
  EXPECT_EQ(edit["completed"], true);
  EXPECT_EQ(edit["needs_approval"], false);
  // The completion carried no content: the diff of the request stays.
  ASSERT_EQ(edit["changes"].size(), 1u);
  EXPECT_EQ(edit["changes"][0]["path"], "/w/a.txt");
  EXPECT_EQ(edit["changes"][0]["before_text"], "a\n");
  // Turning "a\n" into "b\n" removes one line and adds one. Only that part is compared, which
  // leaves the patch's header lines open.
  EXPECT_NE(edit["changes"][0]["patch"].get<std::string>().find("-a\n+b\n"), std::string::npos) << edit.dump();
}

// A turn of each dialect whose tool asks for permission, and what the agent
// reads once the user refuses it.
struct RejectionCase {
  std::string name;
  Agent agent;
  std::string conversation;
  // Used on both sides: it is the agent's "toolCallId" and also the "id" of the tool's message in
  // the document.
  std::string tool_id;
  std::string prompt_method;
  // The result of the turn's own reply, which the fake holds back until the test lets the turn
  // end.
  json prompt_result;
  json replies;  // besides the prompt's
  json asking;   // the tool and its permission request
  // What the agent reads after the prompt, exactly and in this order; a
  // null "id" stands for the id the server chose.
  std::vector<json> heard;
};

std::vector<RejectionCase> rejection_cases() {
  const json acp_options =
      json::array({{{"kind", "allow_once"}, {"optionId", "ok-once"}}, {{"kind", "reject_once"}, {"optionId", "no-once"}}});
  auto acp_update = [](json body) {
    return json{{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"sessionId", "a-1"}, {"update", body}}}};
  };
  // The ids in `heard` show the difference between the dialects. Both Copilot messages are
  // requests numbered by the server, hence null. The ACP answer repeats the agent's 41, and
  // session/cancel is a notification, which has no id at all.
  return {
      {"copilot", Agent::Copilot, "c-1", "t1", "session.send", json::object(),
       {{"sessions.list", {{"result", {{"sessions", {{{"sessionId", "c-1"}}}}}}}},
        {"session.permissions.handlePendingPermissionRequest", {{"result", {{"success", true}}}}},
        {"session.abort", {{"result", json::object()}}}},
       {event("tool.execution_start", {{"toolCallId", "t1"}, {"toolName", "bash"}, {"arguments", {{"command", "rm -rf build"}}}}),
        event("permission.requested", {{"requestId", "r1"},
                                       {"permissionRequest", {{"toolCallId", "t1"}, {"kind", "shell"}, {"fullCommandText", "rm -rf build"}}}})},
       {{{"id", nullptr}, {"jsonrpc", "2.0"}, {"method", "session.abort"}, {"params", {{"sessionId", "c-1"}}}},
        {{"id", nullptr},
         {"jsonrpc", "2.0"},
         {"method", "session.permissions.handlePendingPermissionRequest"},
         {"params", {{"requestId", "r1"}, {"result", {{"kind", "reject"}}}, {"sessionId", "c-1"}}}}}},
      {"acp", Agent::Antigravity, "a-1", "c1", "session/prompt", {{"stopReason", "cancelled"}},
       {{"session/list", {{"result", {{"sessions", {{{"sessionId", "a-1"}}}}}}}},
        {"session/load", {{"result", {{"configOptions", {{{"id", "mode"}, {"currentValue", "default"}}}}}}}}},
       {acp_update({{"sessionUpdate", "tool_call"}, {"toolCallId", "c1"}, {"title", "Remove build"}, {"kind", "execute"},
                    {"status", "pending"}}),
        {{"jsonrpc", "2.0"},
         {"id", 41},
         {"method", "session/request_permission"},
         {"params", {{"sessionId", "a-1"}, {"toolCall", {{"toolCallId", "c1"}}}, {"options", acp_options}}}}},
       {{{"id", 41}, {"jsonrpc", "2.0"}, {"result", {{"outcome", {{"optionId", "no-once"}, {"outcome", "selected"}}}}}},
        {{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", {{"sessionId", "a-1"}}}}}},
  };
}

// The fake plays `c`: the turn's reply waits for go(2), the tool and its
// permission request for go(1).
void write_rejection_scenario(const FakeChild& fake, const RejectionCase& c) {
  json replies = c.replies;
  // Withholding this reply keeps the turn running while the tool is refused, so that the stopping
  // state can be observed.
  replies[c.prompt_method] = {{"result", c.prompt_result}, {"wait_for_file", fake.go(2).string()}};
  if (c.agent != Agent::Copilot) {
    // The scratch directory is new for each run, so the table cannot hold it and it is filled in
    // on the copy.
    replies["session/list"]["result"]["sessions"][0]["cwd"] = fake.scratch.path.string();
  }
  std::ofstream(fake.scratch.path / "scenario.json")
      << json::array({{{"serve",
                        {{"replies", replies},
                         {"later", json::array({{{"wait_for_file", fake.go(1).string()}, {"send", c.asking}}})}}}}})
             .dump();
}

// Opens the session, sends "Clean up" and returns once its tool waits for
// the user's answer.
Task<DialectSession> until_asked(const FakeChild& fake, const RejectionCase& c) {
  DialectSession opened = co_await open_dialect_session(c.agent, c.conversation, fake.scratch.path);
  queue_message(*opened.session, "Clean up", {});
  (void)co_await fake_received(fake.log, [&](const json& m) { return m.value("method", "") == c.prompt_method; });
  // The prompt must have been read by now. Otherwise the tool and its request could arrive before
  // the turn they belong to.
  fake.release(1);
  co_await opened.browser.until([&](const json& d) {
    const json& messages = d["threads"][c.conversation]["messages"];
    // Looks the tool up by id, not by position, as the two dialects need not put the same messages
    // before it.
    return std::any_of(messages.begin(), messages.end(),
                       [&](const json& m) { return m["id"] == c.tool_id && m["needs_approval"] == true; });
  });
  co_return opened;
}

// The browser's Reject during a running turn: the tool shows rejected, the
// turn stops, and the agent hears the answer and the interruption in its
// own dialect and order (Copilot: the abort first; ACP: the cancel after).
TEST(DialectSessions, ARejectionStopsTheTurnAndTheAgentHearsItInItsDialect) {
  const std::vector<RejectionCase> cases = rejection_cases();
  for (const RejectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChild fake(c.agent, json::object());
    // The turn's reply comes when the test ends the turn.
    write_rejection_scenario(fake, c);

    json final_document;
    std::vector<json> heard;
    testing_support::run_async([&]() -> Task<void> {
      DialectSession opened = co_await until_asked(fake, c);
      auto& [session, connection, browser] = opened;
      const std::string main = c.conversation;
      browser.catch_up();
      // A turn that waits for the user cannot be stopped from its thread.
      EXPECT_EQ(browser.document["threads"][main]["can_stop"], false);

      tool_respond(*session, main, c.tool_id, false);
      auto stopping = [&](const json& d) { return d["threads"][main]["is_stopping"] == true; };
      // Must be seen before release(2): once the turn's reply is in, the stopping state is over.
      co_await browser.until(stopping);
      for (const json& expected : c.heard) {
        // A response is recognised by its id, anything else by its method. This only finds the
        // message; its full content is compared after the run.
        const bool is_reply = !expected.contains("method");
        json received = co_await fake_received(fake.log, [&](const json& m) {
          return is_reply ? m.value("id", json()) == expected["id"] && !m.contains("method")
                          : m.value("method", "") == expected["method"];
        });
        // Stored in the order of the table, not of arrival, so this list says nothing about
        // sequence. The positions in the raw input settle that below.
        heard.push_back(std::move(received));
      }
      fake.release(2);
      // The empty queue shows that the refused prompt itself has been finished, not merely that
      // the stop is over.
      auto idle = [&](const json& d) { return d["threads"][main]["is_stopping"] == false && d["queue"].empty(); };
      co_await browser.until(idle);
      browser.catch_up();
      final_document = browser.document;
      EXPECT_EQ(final_document, session->document);
      co_await close_session(*session).wait();
      release_shutdown_watch();
    });

    ASSERT_EQ(heard.size(), c.heard.size());
    const std::string bytes = fake.stdin_bytes();
    std::size_t last = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
      json expected = c.heard[i];
      // Takes over the id the server chose so that every other field can be compared exactly. A
      // notification has no "id" in the table and gets none here, so one that arrived with an id
      // would fail.
      if (expected.contains("id") && expected["id"].is_null()) expected["id"] = heard[i]["id"];
      EXPECT_EQ(heard[i], expected);
      const std::size_t at = bytes.find(framed(c.agent, expected));
      EXPECT_NE(at, std::string::npos) << framed(c.agent, expected);
      // npos is the largest possible position. Storing it in `last` would make the following
      // messages look out of order too.
      if (at == std::string::npos) continue;
      // For Copilot, the abort must not lie after the permission answer; for ACP, the answer must
      // not lie after session/cancel.
      EXPECT_GE(at, last) << "out of order: " << expected.dump();
      last = at;
    }
    ASSERT_TRUE(final_document.is_object());
    const json& main = final_document["threads"][c.conversation];
    const json& messages = main["messages"];
    auto found = std::find_if(messages.begin(), messages.end(), [&](const json& m) { return m["id"] == c.tool_id; });
    ASSERT_NE(found, messages.end()) << messages.dump();
    // Exactly one of the six flags may be true. A refused tool counts neither as completed nor as
    // failed or cancelled.
    for (const char* flag : {"needs_approval", "running", "completed", "rejected", "cancelled", "failed"}) {
      EXPECT_EQ((*found)[flag], std::string(flag) == "rejected") << flag;
    }
    EXPECT_EQ(main["error"], nullptr);
    EXPECT_EQ(final_document["can_continue"], true);
  }
}


// A message queued behind a refused tool goes out once the stopped turn has
// ended, as it does after a refusal in Claude Code and Codex.
TEST(DialectSessions, TheQueueGoesOnAfterARejection) {
  for (const RejectionCase& c : rejection_cases()) {
    SCOPED_TRACE(c.name);
    FakeChild fake(c.agent, json::object());
    write_rejection_scenario(fake, c);
    // Collects the prompts from the log anew on each call, so that the count after the run covers
    // the whole conversation.
    auto prompts = [&] {
      std::vector<json> sent;
      for (const json& event : testing_support::fake_events(fake.log)) {
        if (event.value("event", "") == "received" && event["message"].value("method", "") == c.prompt_method) {
          sent.push_back(event["message"]);
        }
      }
      return sent;
    };
    testing_support::run_async([&]() -> Task<void> {
      DialectSession opened = co_await until_asked(fake, c);
      auto& [session, connection, browser] = opened;
      const std::string main = c.conversation;
      tool_respond(*session, main, c.tool_id, false);
      // Queued only after the stop shows, so the second message is certain to meet a turn that is
      // ending, not one still waiting for the user.
      co_await browser.until([&](const json& d) { return d["threads"][main]["is_stopping"] == true; });
      queue_message(*session, "Then this", {});
      browser.catch_up();
      // While the old turn's reply is withheld, the new message must stay unsent.
      EXPECT_EQ(browser.document["queue"].back()["sent"], false);

      // The stopped turn ends; everything its reply changes comes at once.
      fake.release(2);
      // Waits until nothing older stands before "Then this". The queue may also be empty already,
      // if that prompt was finished quickly.
      co_await browser.until([&](const json& d) { return d["queue"].empty() || d["queue"][0]["text"] == "Then this"; });
      browser.catch_up();
      const json& queue = browser.document["queue"];
      EXPECT_TRUE(queue.empty() || queue[0]["sent"] == true) << queue.dump();
      // Without this guard, a message that never went out would leave the search below polling the
      // log without end.
      if (queue.empty() || queue[0]["sent"] == true) {
        // Both prompts use the same method, so the method alone would return "Clean up" again. The
        // text is searched in the dumped message because the dialects may hold it in different
        // fields.
        json second = co_await fake_received(fake.log, [&](const json& m) {
          return m.value("method", "") == c.prompt_method && m.dump().find("Then this") != std::string::npos;
        });
        EXPECT_NE(second, json());
      }
      co_await close_session(*session).wait();
      release_shutdown_watch();
    });
    // One prompt for each message: the refused one is not sent again, and the queued one goes out
    // once.
    EXPECT_EQ(prompts().size(), 2u);
  }
}

}  // namespace
}  // namespace tidewharf::copilot_acp_session_test
