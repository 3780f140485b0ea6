// The settings changes that one reply cannot settle, run by the reply task
// against the fake agent: every step's answer is checked and the first that
// fails ends the change with its sentence, nothing undone at the agent.

#include <gtest/gtest.h>

#include <chrono>

#include "agent_config/configure_claude_sandbox.hpp"
#include "runtime/sleep.hpp"
#include "session/send_agent_request.hpp"
#include "session/session_fixture.hpp"

namespace tidewharf::settings_sequences_test {
namespace {

using nlohmann::json;
using testing_support::exit_reported;
using testing_support::FakeAgent;
using testing_support::Observed;
using testing_support::start_session;

json main_thread_error(const json& document) { return document["threads"]["main"]["error"]; }

// Waits for the reply task to hand its outcome over: the operation leaves
// the map only there. The fake's exit ends the wait too, so that a broken
// run fails instead of hanging.
Task<void> until_handled(const std::shared_ptr<Session>& session, Observed& observed) {
  while (!session->pending_operations.empty() && !observed.exit) co_await sleep_for(std::chrono::milliseconds(1));
}

json queued(const std::string& id, const std::string& text) {
  return {{"id", id}, {"type", "text"}, {"role", "user"}, {"text", text}, {"images", json::array()}, {"sent", true}};
}

std::vector<json> control_requests(const FakeAgent& fake, const std::string& subtype) {
  std::vector<json> found;
  for (const json& message : fake.received()) {
    if (message.value("type", "") == "control_request" && message["request"].value("subtype", "") == subtype) {
      found.push_back(message["request"]);
    }
  }
  return found;
}

struct ClaudeApproval {
  json document;
  std::string cwd;  // the canonical working directory
  std::vector<json> applied, modes;
};

// The session's sandbox is put in force first, as at start-up; then the
// queued /approval command's change runs with `mode` (what the command layer
// sends: default or acceptEdits).
ClaudeApproval run_claude_approval(const std::string& command, const std::string& mode, const json& replies) {
  FakeAgent fake;
  ClaudeApproval run;
  fake.run([&]() -> Task<void> {
    auto session = start_session(fake, Agent::ClaudeCode, json::array({{{"serve", {{"replies", replies}}}}}));
    std::optional<std::filesystem::path> directory = fake.directory();
    auto sandbox = co_await configure_claude_sandbox(std::move(directory), session->process);
    EXPECT_TRUE(sandbox.ok()) << sandbox.error().display();
    run.cwd = std::filesystem::canonical(fake.directory()).string();
    session->agent_state = agent_state::Idle{};
    session->document["threads"]["main"]["cwd"] = run.cwd;
    session->document["queue"] = json::array({queued("q1", command)});
    EXPECT_TRUE(send_agent_request(*session, "set_permission_mode", {{"mode", mode}}, pending::SetApprovalMode{"q1"}).ok());
    co_await until_handled(session, *fake.observed);
    run.document = session->document;
    if (session->process) (void)terminate(*session->process);
    co_await exit_reported(*fake.observed);
  });
  // The start-up's own requests come first.
  run.applied = control_requests(fake, "apply_flag_settings");
  run.modes = control_requests(fake, "set_permission_mode");
  return run;
}

TEST(ClaudeApprovalChange, EditsOnlyTheWriteDenialOfTheWorkingDirectory) {
  struct Case {
    std::string command, mode;
    std::size_t denials_of_cwd;
  };
  for (const auto& c : std::vector<Case>{{"/approval auto", "acceptEdits", 0}, {"/approval manual", "default", 1}}) {
    SCOPED_TRACE(c.mode);
    auto run = run_claude_approval(c.command, c.mode, json::object());
    ASSERT_EQ(run.applied.size(), 2u);
    ASSERT_EQ(run.modes.size(), 2u);
    EXPECT_EQ(run.modes[1], json({{"subtype", "set_permission_mode"}, {"mode", c.mode}}));
    // Only the sandbox goes back, and only its write denials differ from
    // what the start-up applied.
    json sent = run.applied[1]["settings"];
    ASSERT_EQ(sent.size(), 1u);
    json expected = run.applied[0]["settings"]["sandbox"];
    expected["filesystem"]["denyWrite"] = json::array();
    if (c.denials_of_cwd == 1) expected["filesystem"]["denyWrite"].push_back(run.cwd);
    EXPECT_EQ(sent["sandbox"], expected);
    EXPECT_EQ(run.document["approval_mode"], c.command.substr(std::string("/approval ").size()));
    EXPECT_EQ(run.document["queue"], json::array());
    EXPECT_EQ(main_thread_error(run.document), nullptr);
  }
}

TEST(ClaudeApprovalChange, EachUnconfirmedStepEndsTheChangeWithItsSentence) {
  // The start-up takes the first two settings reads and the first apply and
  // mode change; the change's own come after.
  const json program = {{"program", true}};
  const json effective_only = {{"result", {{"effective", json::object()}}}};
  struct Case {
    std::string name;
    json replies;
    std::string failure;
    std::size_t applies, modes;  // requests of each kind the fake read, start-up's included
  };
  const std::vector<Case> cases = {
      {"no flag settings reported",
       {{"get_settings", {program, program, {{"result", {{"sources", {{{"source", "userSettings"}}}}}}}}}},
       "Claude Code did not report its applied permission settings.", 1, 1},
      {"sources not an array", {{"get_settings", {program, program, {{"result", {{"sources", "flagSettings"}}}}}}},
       "Claude Code did not report its applied permission settings.", 1, 1},
      {"no write denials",
       {{"get_settings",
         {program, program, {{"result", {{"sources", {{{"source", "flagSettings"}, {"settings", {{"sandbox", {{"filesystem", "x"}}}}}}}}}}}}}},
       "Claude Code did not report its write restrictions.", 1, 1},
      {"apply refused", {{"apply_flag_settings", {program, {{"error", "Invalid sandbox"}}}}}, "Invalid sandbox", 2, 1},
      {"mode refused", {{"set_permission_mode", {program, {{"error", "Unknown mode"}}}}}, "Unknown mode", 2, 2},
      {"final read refused", {{"get_settings", {program, program, program, {{"error", "Busy"}}}}}, "Busy", 2, 2},
      {"sandbox not confirmed", {{"get_settings", {program, program, program, effective_only}}},
       "Claude Code did not confirm the requested sandbox settings.", 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = run_claude_approval("/approval auto", "acceptEdits", c.replies);
    EXPECT_EQ(run.applied.size(), c.applies);
    EXPECT_EQ(run.modes.size(), c.modes);
    EXPECT_EQ(run.document["approval_mode"], nullptr);
    EXPECT_EQ(run.document["queue"], json::array());
    EXPECT_EQ(main_thread_error(run.document),
              "The agent process failed. Could not confirm Claude Code permissions. " + c.failure);
  }
}

// The session closes while the change waits for its last settings read,
// which never comes: the reply task ends with the closed session, publishes
// nothing and leaves nothing behind.
TEST(ClaudeApprovalChange, ASessionClosedWhileWaitingDropsTheChange) {
  const json program = {{"program", true}};
  FakeAgent fake;
  fake.run([&]() -> Task<void> {
    auto session = start_session(
        fake, Agent::ClaudeCode,
        json::array({{{"serve", {{"replies", {{"get_settings", {program, program, program, {{"silent", true}}}}}}}}}}));
    std::optional<std::filesystem::path> directory = fake.directory();
    auto sandbox = co_await configure_claude_sandbox(std::move(directory), session->process);
    EXPECT_TRUE(sandbox.ok());
    session->agent_state = agent_state::Idle{};
    session->document["threads"]["main"]["cwd"] = std::filesystem::canonical(fake.directory()).string();
    session->document["queue"] = json::array({queued("q1", "/approval auto")});
    EXPECT_TRUE(
        send_agent_request(*session, "set_permission_mode", {{"mode", "acceptEdits"}}, pending::SetApprovalMode{"q1"})
            .ok());
    // Until the fake holds the last read, which it leaves unanswered.
    while (control_requests(fake, "get_settings").size() < 4 && !fake.observed->exit) {
      co_await sleep_for(std::chrono::milliseconds(1));
    }
    const json before = session->document;
    auto closed = close_session(*session);
    co_await closed.wait();
    co_await exit_reported(*fake.observed);
    EXPECT_TRUE(session->pending_operations.empty());
    EXPECT_TRUE(is_ended(session->agent_state));
    // The command is neither confirmed nor refused: only the session's end
    // shows.
    EXPECT_EQ(session->document["approval_mode"], before["approval_mode"]);
    EXPECT_EQ(session->document["queue"], before["queue"]);
  });
  EXPECT_EQ(control_requests(fake, "get_settings").size(), 4u);
}

std::vector<std::string> copilot_methods(const FakeAgent& fake) {
  std::vector<std::string> methods;
  for (const json& message : fake.received()) methods.push_back(message.value("method", ""));
  return methods;
}

// A Copilot change runs its follow-ups only while every answer confirms it.
TEST(CopilotChanges, FollowUpOnlyWhatTheAgentConfirmed) {
  struct Case {
    std::string name;
    PendingOperation operation;
    std::string method;
    json params;
    json replies;
    std::vector<std::string> methods;
  };
  const std::vector<Case> cases = {
      {"model switched", pending::SetModel{"q1"}, "session.model.switchTo", {{"modelId", "gpt-5"}},
       {{"session.model.switchTo", {{"result", {{"modelId", "gpt-5"}}}}}},
       {"session.model.switchTo", "session.model.list"}},
      {"model switch deferred", pending::SetModel{"q1"}, "session.model.switchTo", {{"modelId", "gpt-5"}},
       {{"session.model.switchTo", {{"result", {{"deferred", true}}}}}},
       {"session.model.switchTo"}},
      {"approval applied", pending::SetApprovalMode{"q1"}, "session.options.update", {{"mode", "auto"}},
       {{"session.metadata.updateClientMetadata", {{"result", {{"tidewharf/approval_mode", "auto"}}}}}},
       {"user.settings.get", "session.options.update", "session.metadata.updateClientMetadata"}},
      {"sandbox policy refused", pending::SetApprovalMode{"q1"}, "session.options.update", {{"mode", "auto"}},
       {{"session.options.update", {{"result", {{"success", false}}}}}},
       {"user.settings.get", "session.options.update"}},
      {"mode missing", pending::SetApprovalMode{"q1"}, "session.options.update", json::object(), json::object(),
       {"user.settings.get"}},
      {"settings read refused", pending::SetApprovalMode{"q1"}, "session.options.update", {{"mode", "manual"}},
       {{"user.settings.get", {{"error", {{"code", -32000}, {"message", "No."}}}}}},
       {"user.settings.get"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent fake;
    fake.run([&]() -> Task<void> {
      auto session = start_session(fake, Agent::Copilot, json::array({{{"serve", {{"replies", c.replies}}}}}));
      session->agent_state = agent_state::Idle{};
      session->document["threads"]["main"]["cwd"] = fake.directory().string();
      EXPECT_TRUE(send_agent_request(*session, c.method, c.params, c.operation).ok());
      co_await until_handled(session, *fake.observed);
      EXPECT_TRUE(session->pending_operations.empty());
      // A refused or deferred change fails the session, which ends the
      // agent itself: by now its exit may have been handled and the process
      // let go.
      if (session->process) (void)terminate(*session->process);
      co_await exit_reported(*fake.observed);
    });
    EXPECT_EQ(copilot_methods(fake), c.methods);
    for (const json& message : fake.received()) {
      if (message["method"] == "session.model.list" || message["method"] == "session.options.update") {
        EXPECT_EQ(message["params"]["sessionId"], "main");
      }
      if (message["method"] == "session.metadata.updateClientMetadata") {
        EXPECT_EQ(message["params"]["set"], json({{"tidewharf/approval_mode", "auto"}}));
      }
    }
  }
}

}  // namespace
}  // namespace tidewharf::settings_sequences_test
