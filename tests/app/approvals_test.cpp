// Tool approvals and relaunching through the real program: the fake agent
// plays Claude Code, a subscribed browser watches the document, another tab
// sends the controls, and the fake's record of its input shows what the
// agent was answered, byte for byte.

#include <gtest/gtest.h>

#include <fstream>

#include "session_browser.hpp"
#include "test_server.hpp"

namespace tidewharf::approvals_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// Claude Code's opening, then `rest`.
json claude_start(const std::vector<json>& rest) {
  json steps = claude_opening(json::array());
  for (const json& step : rest) steps.push_back(step);
  return steps;
}

json permission_request(const std::string& request_id, const std::string& tool_use_id, const std::string& command) {
  return {{"type", "control_request"},
          {"request_id", request_id},
          {"request",
           {{"subtype", "can_use_tool"},
            {"tool_name", "Bash"},
            {"tool_use_id", tool_use_id},
            {"input", {{"command", command}}},
            {"decision_reason", "Bash runs commands"}}}};
}

TEST(Approvals, ClaudeCodeHearsTheBrowsersAnswerByteForByte) {
  TemporaryDirectory signals{"tidewharf-approvals"};
  const fs::path go_on = signals.path / "go-on";
  FakeAgents fakes(claude_start({
                                {{"wait_for_file", go_on.string()}},
                                {{"send", permission_request("req-allow", "toolu_allow", "ls -la")}},
                                {{"send", permission_request("req-deny", "toolu_deny", "rm -rf build")}},
                                {{"serve", json::object()}}}));
  TestServer server;
  Browser watcher(server.port());
  Browser controls(server.port());
  OpenedSession s = open_session(watcher, "claude-code", fakes.scratch.path / "work");
  std::ofstream(go_on) << "";

  auto waiting = [&](const json& document, const std::string& id) {
    return message_of(document, s.conversation, id).value("needs_approval", false);
  };
  ASSERT_TRUE(follow_until(watcher, s.document,
                           [&](const json& d) { return waiting(d, "toolu_allow") && waiting(d, "toolu_deny"); }));
  EXPECT_EQ(s.document["unread"], true);
  EXPECT_EQ(message_of(s.document, s.conversation, "toolu_allow")["reason"], "Bash runs commands");

  struct Answer {
    std::string tool;
    bool allow;
    std::string flag;
    std::string line;  // what the agent reads
  };
  const std::vector<Answer> answers = {
      {"toolu_allow", true, "running",
       R"({"response":{"request_id":"req-allow","response":{"behavior":"allow","updatedInput":{"command":"ls -la"}},"subtype":"success"},"type":"control_response"})"},
      {"toolu_deny", false, "rejected",
       R"({"response":{"request_id":"req-deny","response":{"behavior":"deny","interrupt":true,"message":""},"subtype":"success"},"type":"control_response"})"},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.tool);
    json reply = controls.call("session.tool_respond", {{"session_id", s.session_id},
                                                        {"thread_id", s.conversation},
                                                        {"message_id", a.tool},
                                                        {"allow", a.allow}});
    EXPECT_EQ(reply, json({{"id", controls.next_id - 1}, {"jsonrpc", "2.0"}, {"result", nullptr}}));
    ASSERT_TRUE(follow_until(watcher, s.document, [&](const json& d) {
      return message_of(d, s.conversation, a.tool).value(a.flag, false);
    }));
    const json& message = message_of(s.document, s.conversation, a.tool);
    for (std::string_view flag : {"needs_approval", "running", "completed", "rejected", "cancelled", "failed"}) {
      EXPECT_EQ(message[std::string(flag)], flag == a.flag) << flag;
    }
    EXPECT_TRUE(eventually([&] { return has_line(fakes.log, a.line); })) << a.line;
  }

  // A second answer to the same tool, and an answer for a tool nobody asked
  // about, are accepted and change nothing the agent hears.
  const std::size_t lines_before = lines_read(fakes.log).size();
  for (const std::string& tool : {std::string("toolu_deny"), std::string("toolu_unknown")}) {
    json reply = controls.call("session.tool_respond", {{"session_id", s.session_id},
                                                        {"thread_id", s.conversation},
                                                        {"message_id", tool},
                                                        {"allow", true}});
    EXPECT_EQ(result_of(reply), nullptr) << reply.dump();
  }
  // The server answers the browser after it acted, so a message it had sent
  // the agent would already be there.
  EXPECT_EQ(lines_read(fakes.log).size(), lines_before);
  EXPECT_EQ(message_of(s.document, s.conversation, "toolu_deny")["rejected"], true);
}

TEST(Approvals, ControlsRefuseMalformedParameters) {
  FakeAgents fakes;
  TestServer server;
  Browser tab(server.port());
  const std::string id = "claude-code/0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    std::string method;
    json params;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"session.tool_respond", {{"thread_id", "t"}, {"message_id", "m"}, {"allow", true}},
       "Supply session_id as a string."},
      {"session.tool_respond", {{"session_id", id}, {"thread_id", 1}, {"allow", "true"}},
       "Supply thread_id as a string."},
      {"session.tool_respond", {{"session_id", id}, {"thread_id", "t"}, {"allow", true}},
       "Supply message_id as a string."},
      {"session.tool_respond", {{"session_id", id}, {"thread_id", "t"}, {"message_id", "m"}, {"allow", "true"}},
       "Supply allow as a boolean."},
      {"session.tool_respond", {{"session_id", id}, {"thread_id", "t"}, {"message_id", "m"}, {"allow", false}},
       "The session is not open."},
      {"session.stop", {{"session_id", id}, {"thread_id", nullptr}}, "Supply thread_id as a string."},
      {"session.stop", {{"session_id", id}}, "The session is not open."},
      {"session.resume", {{"session_id", id}}, "The session is not open."},
      {"session.relaunch", json::object(), "Supply session_id as a string."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params.dump());
    json reply = tab.call(c.method, c.params);
    EXPECT_EQ(reply.value("error", json()), json({{"code", -32602}, {"message", c.message}}));
  }
}

TEST(Approvals, RelaunchStartsAnExitedAgentAgain) {
  TemporaryDirectory signals{"tidewharf-relaunch"};
  const fs::path end_now = signals.path / "end-now";
  FakeAgents fakes(claude_start({ {{"wait_for_file", end_now.string()}}, {{"exit", 3}}}));
  TestServer server;
  Browser watcher(server.port());
  Browser controls(server.port());
  const fs::path work = fakes.scratch.path / "work";
  OpenedSession s = open_session(watcher, "claude-code", work);
  const std::string main = "/threads/" + s.conversation;

  std::ofstream(end_now) << "";
  ASSERT_TRUE(follow_until(watcher, s.document, [](const json& d) { return d["can_relaunch"] == true; }));
  EXPECT_TRUE(s.document["threads"][s.conversation]["error"].is_string());
  ASSERT_EQ(fake_starts(fakes.log).size(), 1u);

  // Starting again resumes the saved conversation; the fake keeps none, so
  // the test leaves a transcript of one prompt where Claude Code keeps it.
  const fs::path project = fakes.scratch.path / "claude" / "projects" / "work";
  fs::create_directories(project);
  std::ofstream(project / (s.conversation + ".jsonl"))
      << json{{"type", "user"}, {"uuid", "u1"}, {"sessionId", s.conversation}, {"cwd", work.string()},
              {"message", {{"role", "user"}, {"content", "hello"}}}}.dump()
      << "\n";
  // The next start serves; a scenario in its working directory wins.
  write_scenario(work / "fake_scenario.json", claude_start({ {{"serve", json::object()}}}));
  EXPECT_EQ(result_of(controls.call("session.relaunch", {{"session_id", s.session_id}})), nullptr);
  ASSERT_TRUE(follow_until(watcher, s.document, [](const json& d) { return d["can_relaunch"] == false; }));
  EXPECT_EQ(s.document["threads"][s.conversation]["error"], nullptr);
  // A second agent resumes the conversation and is being set up.
  auto initialized = [&] {
    std::size_t count = 0;
    for (const json& event : fake_events(fakes.log)) {
      count += event.value("event", "") == "received" && event["message"]["request"]["subtype"] == "initialize";
    }
    return count == 2;
  };
  ASSERT_TRUE(eventually(initialized));
  const auto starts = fake_starts(fakes.log);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1]["cwd"], work.string());
  EXPECT_EQ(starts[1]["argv"].back(), "--resume=" + s.conversation);
  // The resumed conversation loads its transcript and configures meanwhile.
  read_until_loaded(watcher, s.document);
  EXPECT_EQ(s.document["title"], "hello");
  // A relaunch while the agent runs changes nothing: a relaunch publishes
  // its start before it replies, so the watcher's next message after the
  // reply would be that patch rather than the answer to its own request.
  EXPECT_EQ(result_of(controls.call("session.relaunch", {{"session_id", s.session_id}})), nullptr);
  EXPECT_TRUE(result_of(watcher.call("get_cwd", json::object())).is_string());
}

}  // namespace
}  // namespace tidewharf::approvals_test
