// Agent requests: pending operations registered before the request is
// written, answered through the reply task, and the thread test.

#include <gtest/gtest.h>

#include <set>

#include "agent_config/handle_agent_reply.hpp"
#include "runtime/log.hpp"
#include "session/send_agent_request.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"
#include "session/watch_interrupt_reply.hpp"
#include "session_fixture.hpp"
#include "support/run_async.hpp"

namespace tidewharf::agent_requests_test {
namespace {

using nlohmann::json;
using testing_support::Browser;
using testing_support::exit_reported;
using testing_support::FakeAgent;
using testing_support::main_thread;
using testing_support::new_session;
using testing_support::run_async;
using testing_support::start_session;

TEST(PendingOperationMatches, TellsChildThreadWorkFromMainThreadWork) {
  struct Case {
    PendingOperation operation;
    bool expected;
  };
  const std::vector<Case> cases = {
      {pending::ListModels{}, false},
      {pending::HistoryPage{"main", {}, {}}, false},
      {pending::HistoryPage{"child", {}, {}}, true},
      {pending::HistoryPage{"mai", {}, {}}, true},  // differs in length only
      {pending::ChildThreadPage{}, true},
      {pending::ReadThread{"main"}, true},
      {pending::ResumeThread{"main"}, true},
      {pending::ChildTurnStatus{"main"}, true},
      {pending::SavedTurnStatus{"child"}, false},
      {pending::ReadImage{"main", "m1", 0}, false},
      {pending::ReadImage{"child", "m1", 2}, true},
      {pending::Prompt{{"q1"}}, false},
      {pending::SetModel{"q"}, false},
      {pending::SetEffort{"q"}, false},
      {pending::SetFast{"q"}, false},
      {pending::SetApprovalMode{"q"}, false},
      {pending::UpdateTurnSettings{"q", "t", json::object()}, false},
      {pending::Compact{"q"}, false},
      {pending::Rename{"q"}, false},
      {pending::Interrupt{"main", "t"}, false},
      {pending::Interrupt{"child", ""}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(operation_leaves_thread_alone(c.operation, "main"), c.expected) << "kind " << c.operation.index();
  }
}

TEST(OperationIds, HaveTheUuidVariantBitsAndDoNotRepeat) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t id = draw_operation_id();
    EXPECT_EQ(id >> 62, 0b10u);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(SendAgentRequest, RefusesWithoutAProcessOrAWorkingDirectory) {
  Session idle = new_session(Agent::Codex);
  auto refused = send_agent_request(idle, "model/list", json::object(), pending::ListModels{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "The agent process is not running.");
  EXPECT_TRUE(idle.pending_operations.empty());

  // Claude Code and Copilot read their settings first and need the cwd for
  // it; the check comes before anything is registered or written.
  for (Agent agent : {Agent::ClaudeCode, Agent::Copilot}) {
    FakeAgent fake;
    fake.run([&]() -> Task<void> {
      auto session = start_session(fake, agent, json::array({{{"drain", true}}}));
      auto missing = send_agent_request(*session, "set_mode", {{"mode", "auto"}}, pending::SetApprovalMode{"q1"});
      EXPECT_FALSE(missing.ok());
      if (!missing) {
        EXPECT_EQ(missing.error().message(), "The session working directory is missing.");
      }
      EXPECT_TRUE(session->pending_operations.empty());
      (void)terminate(*session->process);
      co_await exit_reported(*fake.observed);
    });
    EXPECT_TRUE(fake.received().empty()) << agent_name(agent);
  }
}

// Each dialect gets one approval-mode change; Claude Code and Copilot get the
// settings read in its place, Codex the request as the caller made it. It is
// left unanswered, so that no follow-up runs. A second request sent back to
// back has its own id; its reply removes it and leaves the first.
TEST(SendAgentRequest, RegistersBeforeWritingAndTheReplyTakesTheOperationOut) {
  struct Case {
    Agent agent;
    json first_request;  // what the fake must read first
    json second_request;
    PendingOperation second_operation;  // one whose reply ends it quietly
    json second_reply;
    json ping;  // a request outside the session, answered after the second
  };
  const std::vector<Case> cases = {
      {Agent::ClaudeCode,
       {{"type", "control_request"}, {"request", {{"subtype", "get_settings"}}}},
       {{"type", "control_request"}, {"request", {{"subtype", "list_models"}}}},
       pending::ListModels{},
       {{"models", json::array()}},
       {{"type", "control_request"}, {"request", {{"subtype", "ping"}}}}},
      {Agent::Copilot,
       {{"method", "user.settings.get"}, {"params", json::object()}},
       {{"method", "session.abort"}},
       pending::Interrupt{"main", ""},
       json::object(),
       {{"method", "ping"}}},
      {Agent::Codex,
       {{"method", "thread/settings/update"}, {"params", {{"mode", "auto"}}}},
       {{"method", "turn/interrupt"}},
       pending::Interrupt{"main", "t1"},
       json::object(),
       {{"method", "ping"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(agent_name(c.agent)));
    FakeAgent fake;
    json steps = json::array({
        {{"expect", c.first_request}},
        {{"expect", c.second_request}, {"result", c.second_reply}},
        {{"expect", c.ping}, {"result", json::object()}},
        {{"drain", true}},
    });
    fake.run([&]() -> Task<void> {
      auto session = start_session(fake, c.agent, steps);
      session->agent_state = agent_state::Idle{};
      session->document["threads"]["main"]["cwd"] = "/work/project";
      EXPECT_TRUE(send_agent_request(*session, "thread/settings/update", {{"mode", "auto"}},
                                     pending::SetApprovalMode{"q1"})
                      .ok());
      const std::string second = c.agent == Agent::ClaudeCode ? "list_models"
                                 : c.agent == Agent::Copilot  ? "session.abort"
                                                              : "turn/interrupt";
      EXPECT_TRUE(send_agent_request(*session, second, json::object(), c.second_operation).ok());
      EXPECT_EQ(session->pending_operations.size(), 2u);
      // The fake answers the second before it reads the ping: once the
      // ping's reply is here, the second reply has been handled.
      auto ping = co_await await_reply(send_request(*session->process, "ping", json::object()));
      EXPECT_TRUE(ping.ok());
      EXPECT_EQ(session->pending_operations.size(), 1u);
      if (session->pending_operations.size() == 1) {
        EXPECT_TRUE(std::holds_alternative<pending::SetApprovalMode>(session->pending_operations.begin()->second));
      }
      (void)terminate(*session->process);
      co_await exit_reported(*fake.observed);
    });
    auto received = fake.received();
    ASSERT_GE(received.size(), 1u);
    if (c.agent == Agent::ClaudeCode) {
      // Nothing of the caller's parameters goes along.
      EXPECT_EQ(received[0]["request"], json({{"subtype", "get_settings"}}));
    }
  }
}

TEST(SendAgentRequest, LogsTheMethodTheCallerNamed) {
  FakeAgent fake;
  std::string logged;
  fake.run([&]() -> Task<void> {
    auto session = start_session(fake, Agent::ClaudeCode, json::array({{{"drain", true}}}));
    session->document["threads"]["main"]["cwd"] = "/work/project";
    log::install(log::Level::Debug);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(send_agent_request(*session, "set_permission_mode", {{"mode", "default"}},
                                   pending::SetApprovalMode{"q1"})
                    .ok());
    logged = ::testing::internal::GetCapturedStderr();
    log::install(log::Level::Error);
    (void)terminate(*session->process);
    co_await exit_reported(*fake.observed);
  });
  EXPECT_NE(logged.find("DEBUG Sent an agent request. agent=claude-code method=set_permission_mode"),
            std::string::npos)
      << logged;
}

// A reply whose operation has gone (resume took its prompt, say) changes
// nothing, while the other operation stays.
TEST(CompleteAgentRequest, DropsAReplyForAnOperationThatIsGone) {
  FakeAgent fake;
  json steps = json::array({
      {{"expect", {{"method", "turn/start"}}}, {"result", {{"turn", {{"id", "t1"}}}}}},
      {{"expect", {{"method", "ping"}}}, {"result", json::object()}},
      {{"drain", true}},
  });
  fake.run([&]() -> Task<void> {
    auto session = start_session(fake, Agent::Codex, steps);
    session->agent_state = agent_state::Running{};
    Browser browser = Browser::open();
    add_subscriber(*session, browser.connection);
    EXPECT_TRUE(send_agent_request(*session, "turn/start", json::object(), pending::Prompt{{"q1"}}).ok());
    session->pending_operations.clear();
    session->pending_operations.emplace(7, pending::ChildThreadPage{});
    EXPECT_TRUE(refresh_status_flags(*session).ok());
    browser.drain();
    const json before = session->document;
    // The fake answers the prompt before it reads this, so by the time this
    // reply is here the prompt's reply task has run.
    auto ping = co_await await_reply(send_request(*session->process, "ping", json::object()));
    EXPECT_TRUE(ping.ok());
    EXPECT_EQ(session->document, before);
    EXPECT_TRUE(browser.drain().empty());
    EXPECT_EQ(session->pending_operations.size(), 1u);
    EXPECT_TRUE(session->pending_operations.contains(7));
    EXPECT_TRUE(std::holds_alternative<agent_state::Running>(session->agent_state));
    (void)terminate(*session->process);
    co_await exit_reported(*fake.observed);
  });
}

TEST(HandleAgentReply, FramesEveryOutcomeBeforeTheOperation) {
  struct Case {
    std::string name;
    Result<json> outcome;
    bool operation_kept;
    bool reported;
  };
  std::vector<Case> cases;
  // An empty page of child threads: Codex has no sub-agents.
  cases.push_back({"result", json{{"data", json::array()}, {"nextCursor", nullptr}}, false, false});
  cases.push_back({"agent refusal", Error("Refused."), false, false});
  cases.push_back({"terminating", Error("The process is terminating.", ErrorKind::Interrupted), true, false});
  cases.push_back({"ended", Error("The process terminated with exit code: 1.", ErrorKind::UnexpectedEof), true, false});
  // Reported: with no process to wait for, the session's end settles at
  // once and drops every operation.
  cases.push_back({"broken pipe", Error("The process input pipe is closed.", ErrorKind::BrokenPipe), false, true});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session session = new_session(Agent::Codex);
    session.agent_state = agent_state::Idle{};
    session.pending_operations.emplace(1, pending::ChildThreadPage{});
    EXPECT_TRUE(handle_agent_reply(session, 1, std::move(c.outcome)).ok());
    EXPECT_EQ(session.pending_operations.empty(), !c.operation_kept);
    if (c.reported) {
      EXPECT_EQ(main_thread(session)["error"], "The agent process failed. The process input pipe is closed.");
    } else {
      EXPECT_TRUE(main_thread(session)["error"].is_null());
      EXPECT_EQ(session.document["is_loading_threads"], c.operation_kept);
    }
  }

  // An unknown id, and any reply once the session has ended, change nothing.
  Session session = new_session(Agent::Codex);
  session.agent_state = agent_state::Idle{};
  session.pending_operations.emplace(1, pending::ChildThreadPage{});
  const json before = session.document;
  EXPECT_TRUE(handle_agent_reply(session, 2, json::object()).ok());
  session.agent_state = agent_state::Closing{};
  EXPECT_TRUE(handle_agent_reply(session, 1, json::object()).ok());
  EXPECT_EQ(session.pending_operations.size(), 1u);
  EXPECT_EQ(session.document, before);
}

// A reply error of the kinds that the process's end gives is left to that
// end; a failure of another cause given one of them must still be seen.
TEST(HandleAgentReply, LogsAReplyLeftToTheEndOfTheProcess) {
  struct Case {
    ErrorKind kind;
    std::string_view line;
  };
  const Case cases[] = {
      {ErrorKind::Interrupted,
       "INFO Left an agent reply to the end of the agent process. agent=codex operation_id=1 kind=Interrupted "
       "error=The process is terminating.\n"},
      {ErrorKind::UnexpectedEof,
       "INFO Left an agent reply to the end of the agent process. agent=codex operation_id=1 kind=UnexpectedEof "
       "error=The process is terminating.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    Session session = new_session(Agent::Codex);
    session.agent_state = agent_state::Idle{};
    session.pending_operations.emplace(1, pending::ChildThreadPage{});
    log::install(log::Level::Info);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(handle_agent_reply(session, 1, Error("The process is terminating.", c.kind)).ok());
    const std::string logged = ::testing::internal::GetCapturedStderr();
    log::install(log::Level::Error);
    EXPECT_NE(logged.find(c.line), std::string::npos) << logged;
    EXPECT_EQ(session.pending_operations.size(), 1u);
  }
}

TEST(WatchInterruptReply, ReportsARefusalOnlyWhileTheSessionLives) {
  run_async([]() -> Task<void> {
    auto session = share_session(new_session(Agent::ClaudeCode));
    session->agent_state = agent_state::Running{};
    auto [answer, reply] = make_oneshot<Result<json>>();
    answer.send(Error("Interrupt refused."));
    co_await watch_interrupt_reply(session, std::move(reply));
    EXPECT_EQ(main_thread(*session)["error"], "The agent process failed. Could not stop Claude Code. Interrupt refused.");

    auto [late_answer, late_reply] = make_oneshot<Result<json>>();
    late_answer.send(Error("Interrupt refused."));
    std::weak_ptr<Session> gone = share_session(new_session(Agent::ClaudeCode));
    co_await watch_interrupt_reply(gone, std::move(late_reply));
    EXPECT_TRUE(gone.expired());
  });
}

}  // namespace
}  // namespace tidewharf::agent_requests_test
