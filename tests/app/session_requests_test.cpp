// What the real program answers to session creation and subscription
// requests that cannot succeed, and to agents that fail to start.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/session_id.hpp"
#include "runtime/limits.hpp"
#include "support/server_process.hpp"
#include "session_browser.hpp"

namespace tidewharf::session_requests_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::eventually;
using testing_support::fake_events;
using testing_support::FakeAgents;
using testing_support::result_of;
using testing_support::ServerProcess;
using testing_support::whole_document;
using testing_support::write_scenario;

// A reply without an error gives null here, and value() throws on null, so a request that
// unexpectedly succeeds fails its test with an exception where the code or message is read.
json error_of(const json& reply) { return reply.value("error", json()); }

TEST(SessionRequests, CreationFailuresAreAnsweredWithTheirReason) {
  FakeAgents fakes;
  const fs::path root = fakes.scratch.path;
  // The two errors differ in willRetry. The retried one is sent first, so the case expecting
  // "Quota exhausted." also shows that an error Codex will retry does not end the start.
  const json final_error = {{"method", "error"}, {"params", {{"error", {{"message", "Quota exhausted."}}}, {"willRetry", false}}}};
  const json retried_error = {{"method", "error"}, {"params", {{"error", {{"message", "Retrying."}}}, {"willRetry", true}}}};
  // The spaces and newlines around the text must be gone from the reply, which is expected to end
  // exactly in "Not logged in.".
  write_scenario(root / "exits" / "fake_scenario.json",
                 json::array({{{"stderr", "  Not logged in.\n\n"}}, {{"exit", 3}}}));
  write_scenario(root / "blank-diagnostics" / "fake_scenario.json", json::array({{{"stderr", " \n\t\n"}}, {{"exit", 3}}}));
  // The handshake request itself stays unanswered, so the reported reason can only have come from
  // the notifications sent before it.
  write_scenario(root / "codex-error" / "fake_scenario.json",
                 json::array({{{"serve",
                                {{"before", {{"initialize", {retried_error, final_error}}}},
                                 {"replies", {{"initialize", {{"silent", true}}}}}}}}}));
  // A working agent follows the bad line, so the line alone makes the creation fail.
  write_scenario(root / "garbage" / "fake_scenario.json",
                 json::array({{{"raw", "this is not JSON\n"}}, {{"serve", json::object()}}}));
  // The temporary stream closes at the end of this statement, so the file exists before the server
  // starts. Being a regular file, it can neither serve as a directory nor hold one.
  std::ofstream(root / "a-file") << "x";
  // Port 0 lets the system choose a free port, so tests can run side by side. The server runs in
  // root, which is where relative directories are resolved below.
  ServerProcess server({"--port", "0"}, root);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser browser(port);

  struct Case {
    std::string name;
    json params;
    int code;
    std::string message_start;  // the message begins with this
    std::string message_end;    // ... and ends with this
  };
  // The code tells the two kinds of failure apart: -32602 is JSON-RPC's code for invalid
  // parameters, while -32000 answers a valid request whose directory or agent failed. The overlong
  // directory is a single name of 5000 characters, far beyond the 255 bytes that common file
  // systems allow for one name.
  const std::vector<Case> cases = {
      {"agent not offered", {{"agent_id", "copilot"}, {"cwd", "/tmp"}}, -32602, "Only Codex and Claude Code are supported.", ""},
      {"cwd names a file", {{"agent_id", "codex"}, {"cwd", (root / "a-file").string()}}, -32000,
       "Could not create the session working directory.: ", ""},
      {"cwd below a file", {{"agent_id", "codex"}, {"cwd", (root / "a-file" / "below").string()}}, -32000,
       "Could not create the session working directory.: ", ""},
      {"cwd too long", {{"agent_id", "claude-code"}, {"cwd", "/tmp/" + std::string(5000, 'a')}}, -32000,
       "Could not create the session working directory.: ", ""},
      {"agent exits in its handshake", {{"agent_id", "codex"}, {"cwd", (root / "exits").string()}}, -32000, "",
       "\n\nAgent diagnostics:\nNot logged in."},
      {"codex says why it stops", {{"agent_id", "codex"}, {"cwd", (root / "codex-error").string()}}, -32000,
       "Quota exhausted.: ", ""},
      {"garbage before the handshake", {{"agent_id", "codex"}, {"cwd", (root / "garbage").string()}}, -32000,
       "The process wrote invalid JSON to standard output.: ", ""},
  };
  for (const Case& c : cases) {
    // All cases share one server and one connection, so each answer also shows that the failure
    // before it left both usable.
    json error = error_of(browser.call("create_session", c.params));
    EXPECT_EQ(error.value("code", 0), c.code) << c.name << ": " << error.dump();
    const std::string message = error.value("message", "");
    // Start and end are compared separately, which leaves the text between them, such as the
    // system's own reason, free to vary.
    EXPECT_TRUE(message.starts_with(c.message_start)) << c.name << ": " << message;
    EXPECT_TRUE(message.ends_with(c.message_end)) << c.name << ": " << message;
  }
  // Blank diagnostics add nothing.
  json blank = error_of(browser.call("create_session", {{"agent_id", "codex"}, {"cwd", (root / "blank-diagnostics").string()}}));
  EXPECT_EQ(blank.value("code", 0), -32000) << blank.dump();
  // The heading is what is searched for, because it would show even if nothing stood beneath it.
  EXPECT_EQ(blank.value("message", "").find("Agent diagnostics"), std::string::npos) << blank.dump();

  // A relative directory is made under the server's own.
  json created = browser.call("create_session", {{"agent_id", "codex"}, {"cwd", "relative/dir"}});
  EXPECT_TRUE(result_of(created).contains("session_id")) << created.dump();
  // Neither level existed before, so the missing parent has to be created as well.
  EXPECT_TRUE(fs::is_directory(root / "relative" / "dir"));
  browser.next();  // its document

}

TEST(SessionRequests, SubscriptionsRefuseWhatTheyCannotOpen) {
  FakeAgents fakes;
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser browser(port);
  struct Case {
    // Held as json rather than a string so that a case can send a number.
    json session_id;
    int code;
    std::string message;
  };
  // An ID splits into agent and conversation at a slash. "codex" has none and is malformed,
  // "codex/" lacks its second part, and "/abc" is refused for its agent, not its form. Agent names
  // are case-sensitive, hence "Codex/abc". The overlong ID is built from the limit in force while
  // the expected text spells out 1024, so the two must be kept in step.
  const std::vector<Case> cases = {
      {5, -32602, "Supply session_id as a string."},
      {"codex", -32602, "The session ID must contain an agent ID and a conversation ID."},
      {"codex/", -32602, "The conversation ID must be nonempty."},
      {"copilot/abc", -32602, "Only Codex and Claude Code are supported."},
      {"Codex/abc", -32602, "Only Codex and Claude Code are supported."},
      {"/abc", -32602, "Only Codex and Claude Code are supported."},
      // Opening a session for it would hold the id in each of its records,
      // once for every such subscription.
      {"codex/" + std::string(program_limit("conversation_id_bytes") + 1, 'c'), -32602,
       "The conversation ID must be at most 1024 bytes long."},
  };
  for (const Case& c : cases) {
    json reply = browser.call("session.subscribe", {{"session_id", c.session_id}});
    // The whole error object is compared, so an additional member would fail the case too.
    EXPECT_EQ(error_of(reply), json({{"code", c.code}, {"message", c.message}})) << c.session_id.dump();
    // Leaving is always accepted, whatever the id.
    if (c.session_id.is_string()) {
      json left = browser.call("session.unsubscribe", {{"session_id", c.session_id}});
      // contains() has to come first: indexing a missing key of a mutable json inserts null, so an
      // error reply would otherwise pass as a null result.
      EXPECT_TRUE(left.contains("result") && left["result"].is_null()) << left.dump();
    }
  }

  // A saved conversation that is not open is opened, resumed by its agent;
  // subscribing twice sends the whole document again (the patches of the
  // load that the first subscription started may come before the reply).
  const std::string saved = "codex/saved-thread";
  // The first round opens the conversation, and the second finds it already open.
  for (int time = 0; time < 2; ++time) {
    EXPECT_EQ(browser.call_past_patches("session.subscribe", {{"session_id", saved}})["result"],
              json({{"success", true}}));
    EXPECT_EQ(whole_document(browser.next(), saved)["main_thread_id"], "saved-thread");
  }
  // The fake agent writes its log in another process, so the log is polled until the request shows
  // up.
  EXPECT_TRUE(eventually([&] {
    for (const json& event : fake_events(fakes.log)) {
      // The event kind is tested first so that the message is read just from events that carry
      // one.
      if (event["event"] == "received" && event["message"].value("method", "") == "thread/resume") {
        // The first resume in the log decides, so a resume of another thread ahead of it would
        // fail the test.
        return event["message"]["params"]["threadId"] == "saved-thread";
      }
    }
    return false;
  }));
  // Neither the refused subscriptions nor the second subscription to the open conversation may
  // start an agent of their own.
  EXPECT_EQ(testing_support::fake_starts(fakes.log).size(), 1u);
}

}  // namespace
}  // namespace tidewharf::session_requests_test
