// How a session's agent ends: a reported failure, the process's own exit,
// and closing with its shared close future.

#include <gtest/gtest.h>

#include "runtime/sleep.hpp"
#include "runtime/spawn_task.hpp"
#include "session/answer_pending_permissions.hpp"
#include "session/send_agent_request.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"
#include "session_fixture.hpp"
#include "support/run_async.hpp"
#include "support/scoped_limits.hpp"

namespace tidewharf::agent_end_test {
namespace {

using nlohmann::json;
using testing_support::Browser;
using testing_support::exit_reported;
using testing_support::FakeAgent;
using testing_support::main_thread;
using testing_support::new_session;
using testing_support::tool_message;
using testing_support::run_async;
using testing_support::start_session;

// A tool message whose agent ended under it is settled with all of these flags false, neither
// completed nor failed. The message is const, so each flag must be present: the const operator[]
// of nlohmann's json does not add a missing key.
bool no_status_set(const json& message) {
  for (const char* flag : {"needs_approval", "running", "completed", "rejected", "cancelled", "failed"}) {
    if (message[flag] != false) return false;
  }
  return true;
}

// A small status is written in decimal and 0xC0000005 in hexadecimal. An Error in place of a
// status changes the wording to "failed" and appends the error's own text.
TEST(AgentExitText, NamesTheAgentAndTheStatus) {
  EXPECT_EQ(agent_exit_text(Agent::Codex, ExitStatus{1, 0}), "The codex agent process terminated with exit code: 1.");
  EXPECT_EQ(agent_exit_text(Agent::Copilot, ExitStatus{0xC0000005u, 0}),
            "The copilot agent process terminated with exit code: 0xc0000005.");
  EXPECT_EQ(agent_exit_text(Agent::ClaudeCode, Error("The process wrote invalid JSON to standard output.")),
            "The claude-code agent process failed. The process wrote invalid JSON to standard output.");
}

// The whole road of a failure: the first reason is shown once, the agent is
// terminated, and its exit keeps that reason, adds the diagnostics and drops
// every pending operation unanswered.
TEST(ReportAgentFailure, ShowsTheFirstFailureOnceAndEndsTheAgent) {
  FakeAgent fake;
  // The fake agent writes to standard error, answers one ping and then hangs, so it does not end
  // by itself: the exit awaited further down has to come from the termination.
  json steps = json::array({
      {{"stderr", "  panic: lost the thread\n\n"}},
      {{"expect", {{"method", "ping"}}}, {"result", json::object()}},
      {{"hang", true}},
  });
  fake.run([&]() -> Task<void> {
    auto session = start_session(fake, Agent::Codex, steps);
    session->agent_state = agent_state::Running{"t1"};
    session->document["threads"]["main"]["is_active"] = true;
    session->document["threads"]["main"]["messages"].push_back(tool_message("m1", "running"));
    session->document["can_set_title"] = true;
    // Filled in so that the check after the exit shows the turn being forgotten, not a map that
    // was empty all along.
    codex_protocol(*session).thread_turns["main"] = "t1";
    // The fake has written its diagnostics once it answers this.
    auto ping = co_await await_reply(send_request(*session->process, "ping", json::object()));
    EXPECT_TRUE(ping.ok());
    // The script has no answer for this request, so it is still pending when the agent ends and
    // has to be dropped by the exit.
    EXPECT_TRUE(send_agent_request(*session, "model/list", json::object(), pending::ListModels{}).ok());

    report_agent_failure(*session, Error("Codex sent output for an unknown tool message.", ErrorKind::InvalidData));
    // These changes are visible before the coroutine next suspends: the session is Closing and its
    // flags are refreshed while the process itself may still be alive.
    EXPECT_TRUE(std::holds_alternative<agent_state::Closing>(session->agent_state));
    EXPECT_EQ(session->document["is_terminating"], true);
    EXPECT_EQ(session->document["can_set_title"], false);
    // This one arrives while the session is already Closing, so its text must not replace the
    // first reason.
    report_agent_failure(*session, Error("A second failure.", ErrorKind::BrokenPipe));
    EXPECT_EQ(main_thread(*session)["error"], "The agent process failed. Codex sent output for an unknown tool message.");

    // Suspending here lets the exit be handled. Only then does the state go from Closing to Exited
    // and the process leave the session.
    co_await exit_reported(*fake.observed);
    EXPECT_TRUE(std::holds_alternative<agent_state::Exited>(session->agent_state));
    EXPECT_EQ(session->process, nullptr);
    EXPECT_TRUE(session->pending_operations.empty());
    EXPECT_TRUE(codex_protocol(*session).thread_turns.empty());
    const json& main = main_thread(*session);
    // The diagnostics are trimmed at both ends: "  panic: lost the thread\n\n" is shown as "panic:
    // lost the thread", after a blank line and a heading.
    EXPECT_EQ(main["error"],
              "The agent process failed. Codex sent output for an unknown tool message.\n\n"
              "Agent diagnostics:\npanic: lost the thread");
    EXPECT_EQ(main["is_active"], false);
    EXPECT_TRUE(no_status_set(main["messages"][0]));
    EXPECT_EQ(session->document["can_relaunch"], true);
    EXPECT_EQ(session->document["is_terminating"], false);
  });
}

TEST(HandleAgentExit, AnAgentThatEndsByItselfSaysHow) {
  struct Case {
    std::string stderr_text;
    std::string error;
  };
  // The bytes C2 A0 are a no-break space in UTF-8, so trimming has to know more than the ASCII
  // blanks. When nothing is left after it, the heading "Agent diagnostics:" is left out too.
  const std::vector<Case> cases = {
      {"", "The codex agent process terminated with exit code: 3."},
      {" \t\n\xC2\xA0\n", "The codex agent process terminated with exit code: 3."},  // blanks only
      {"out of memory\n", "The codex agent process terminated with exit code: 3.\n\nAgent diagnostics:\nout of memory"},
  };
  for (const auto& c : cases) {
    FakeAgent fake;
    json steps = json::array({{{"stderr", c.stderr_text}}, {{"exit", 3}}});
    fake.run([&]() -> Task<void> {
      auto session = start_session(fake, Agent::Codex, steps);
      // The session is past its start-up and no failure was reported, so the text shown comes from
      // the exit status alone.
      session->agent_state = agent_state::Idle{};
      co_await exit_reported(*fake.observed);
      EXPECT_TRUE(std::holds_alternative<agent_state::Exited>(session->agent_state));
      EXPECT_EQ(main_thread(*session)["error"], c.error);
      EXPECT_EQ(session->document["can_relaunch"], true);
    });
  }
}

// With no process there is no exit to wait for, so the report goes straight to Exited before the
// first co_await. It settles the child thread as well as the main one and gives whoever waits for
// the start-up the same text that is shown.
TEST(FailPendingOperations, SettlesAtOnceWithoutProcessOrStartUp) {
  run_async([]() -> Task<void> {
    Session session = new_session(Agent::Copilot);
    json child = build_thread(std::string("main"), std::nullopt);
    child["is_active"] = true;
    child["is_loading"] = true;
    child["messages"].push_back(tool_message("m1", "running"));
    session.document["threads"]["child"] = std::move(child);
    session.document["threads"]["main"]["is_loading"] = true;
    // The session keeps the sending half inside its Starting state, so leaving that state has to
    // answer it first or the waiter would learn no reason.
    auto [waiter, start_outcome] = make_oneshot<Result<void>>();
    session.agent_state = agent_state::Starting{std::move(waiter)};
    report_agent_failure(session, Error("Copilot refused the session.", ErrorKind::Other));

    EXPECT_TRUE(std::holds_alternative<agent_state::Exited>(session.agent_state));
    EXPECT_EQ(main_thread(session)["error"], "The agent process failed. Copilot refused the session.");
    for (const char* id : {"main", "child"}) {
      EXPECT_EQ(session.document["threads"][id]["is_active"], false) << id;
      EXPECT_EQ(session.document["threads"][id]["is_loading"], false) << id;
    }
    EXPECT_TRUE(no_status_set(session.document["threads"]["child"]["messages"][0]));
    EXPECT_EQ(session.document["can_relaunch"], true);
    EXPECT_EQ(session.document["is_loading"], false);
    auto told = co_await start_outcome.receive();
    EXPECT_TRUE(told && !told->ok());
    // The check is repeated as a condition because EXPECT_TRUE goes on after a failure, and the
    // ASSERT macros use a plain return, which a coroutine does not allow.
    if (told && !told->ok()) {
      EXPECT_EQ(told->error().message(), "The agent process failed. Copilot refused the session.");
    }

    // Ended already: only permission requests are cancelled, the first text stays.
    auto [answer, answered] = make_oneshot<bool>();
    std::get<protocol::Copilot>(session.protocol).permission_requests.emplace(MessageKey{"main", "m9"}, std::move(answer));
    // Comparing the whole document shows that a second call changes nothing in it, neither the
    // error text nor a flag.
    const json before = session.document;
    fail_pending_operations(session);
    // An empty optional means that the sender was destroyed without an answer, which is different
    // from an answer of false.
    std::optional<bool> cancelled = co_await answered.receive();
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(session.document, before);
  });
}

// The dialects that stream text into one message forget it with the agent,
// whether the session was still going or had ended already: what a relaunched
// agent streams starts a message of its own.
TEST(FailPendingOperations, ForgetsTheTextBeingStreamed) {
  for (Agent agent : {Agent::ClaudeCode, Agent::Gemini}) {
    for (bool ended : {false, true}) {
      SCOPED_TRACE(std::string(agent_name(agent)) + (ended ? " ended" : " starting"));
      run_async([agent, ended]() -> Task<void> {
        Session session = new_session(agent);
        if (ended) session.agent_state = agent_state::Exited{};
        // This is a reference into the session's protocol state, so the check after the call reads
        // the field itself and not an earlier copy.
        std::optional<std::string>& streaming = agent == Agent::ClaudeCode
                                                    ? claude_protocol(session).streaming_message_id
                                                    : acp_protocol(session).streaming_message_id;
        streaming = "m8";
        fail_pending_operations(session);
        EXPECT_FALSE(streaming);
        co_return;
      });
    }
  }
}

// While the launch task is still in place the session is not settled: it becomes Closing, shows no
// error and does not reach Exited through this call.
TEST(FailPendingOperations, WhileTheAgentIsLaunchedOnlyMovesToClosing) {
  run_async([]() -> Task<void> {
    Session session = new_session(Agent::ClaudeCode);
    Notifier never;
    session.agent_task = spawn_task([](Notifier& wait) -> Task<void> { co_await wait.wait(); }(never));
    fail_pending_operations(session);
    EXPECT_TRUE(std::holds_alternative<agent_state::Closing>(session.agent_state));
    EXPECT_TRUE(main_thread(session)["error"].is_null());
    EXPECT_EQ(session.document["is_terminating"], true);
    // The task holds a reference to `never`, a local of this coroutine, so it has to be aborted
    // and joined before the frame ends.
    session.agent_task->abort();
    (void)co_await session.agent_task->join();
  });
}

// Closing while the agent runs: open approvals are given up, the agent is
// terminated even though a grandchild keeps its pipes open (the channel's
// bound cuts that wait short), the running tool is settled, no error is
// shown, nothing stays pending, and a second close shares the first future.
TEST(CloseSession, TerminatesTheAgentWithinTheBoundAndSharesOneFuture) {
  FakeAgent fake;
  json steps = json::array({{{"grandchild", 5000}}, {{"hang", true}}});
  // The limit is put in place before the run and lasts until the test ends, so it covers the whole
  // close.
  testing_support::ScopedLimits quick("agent_exit_grace=50ms");
  fake.run([&]() -> Task<void> {
    auto session = start_session(fake, Agent::Codex, steps);
    session->agent_state = agent_state::Running{"t1"};
    codex_protocol(*session).thread_turns["main"] = "t1";
    session->document["threads"]["main"]["is_active"] = true;
    session->document["threads"]["main"]["messages"] = json::array({tool_message("m1", "running"), tool_message("m2", "needs_approval")});
    auto [answer, answered] = make_oneshot<json>();
    PendingPermission request{std::string("t1"), std::nullopt, std::string("cancel"), std::move(answer), false};
    std::get<protocol::Codex>(session->protocol)
        .permission_requests.emplace(MessageKey{std::string("main"), std::string("m2")}, std::move(request));
    EXPECT_TRUE(send_agent_request(*session, "thread/list", json::object(), pending::ChildThreadPage{}).ok());
    Browser browser = Browser::open();
    add_subscriber(*session, browser.connection);

    SharedFuture<Done> closing = close_session(*session);
    EXPECT_TRUE(std::holds_alternative<agent_state::Closing>(session->agent_state));
    // The process leaves the session at once, well before its exit is known; the future stands for
    // the rest of the work.
    EXPECT_EQ(session->process, nullptr);
    std::optional<json> refusal = co_await answered.receive();
    EXPECT_EQ(refusal, json({{"decision", "cancel"}}));
    EXPECT_EQ(main_thread(*session)["messages"][1]["cancelled"], true);

    // What the first close sent is thrown away here, so the empty drain after the second close
    // proves that it sends nothing of its own.
    browser.drain();
    SharedFuture<Done> again = close_session(*session);
    EXPECT_TRUE(again.same_as(closing));
    EXPECT_TRUE(browser.drain().empty());

    // Waiting on the second future is enough: both share one state, so the first is ready as well.
    co_await again.wait();
    EXPECT_TRUE(closing.is_ready());
    EXPECT_TRUE(fake.observed->exit.has_value());
    if (fake.observed->exit) {
      EXPECT_EQ(testing_support::exit_code_of(*fake.observed->exit), 1u);
    }
    EXPECT_TRUE(std::holds_alternative<agent_state::Exited>(session->agent_state));
    EXPECT_TRUE(session->pending_operations.empty());
    const json& main = main_thread(*session);
    EXPECT_TRUE(main["error"].is_null());
    EXPECT_EQ(main["is_active"], false);
    EXPECT_TRUE(no_status_set(main["messages"][0]));
    EXPECT_EQ(session->document["can_relaunch"], true);
  });
}

// A start-up task that is still running is taken out of the session by the close, and the future
// becomes ready only after that task has ended. The one-shot channel lets the test decide when.
TEST(CloseSession, WaitsForAStartUpStillRunning) {
  run_async([]() -> Task<void> {
    auto session = share_session(new_session(Agent::Codex));
    auto [finish, finished] = make_oneshot<Done>();
    session->agent_task = spawn_task([](OneShotReceiver<Done> go) -> Task<void> {
      (void)co_await go.receive();
    }(std::move(finished)));
    SharedFuture<Done> closing = close_session(*session);
    EXPECT_FALSE(session->agent_task);
    EXPECT_TRUE(std::holds_alternative<agent_state::Closing>(session->agent_state));
    // The pause gives the close a chance to finish too early; without it the next check would pass
    // even if the start-up were not awaited.
    co_await sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(closing.is_ready());
    finish.send(Done{});
    co_await closing.wait();
  });
}

// Releasing the record fails what is pending, then tells every subscriber
// that the session is gone.
TEST(CloseSessionNotice, EndsWithTheNullPatchAfterFailingPendingWork) {
  run_async([]() -> Task<void> {
    auto session = share_session(new_session(Agent::ClaudeCode, "c1"));
    session->agent_state = agent_state::Idle{};
    auto [answer, answered] = make_oneshot<bool>();
    std::get<protocol::ClaudeCode>(session->protocol).permission_requests.emplace("m1", std::move(answer));
    Browser browser = Browser::open();
    add_subscriber(*session, browser.connection);
    browser.drain();
    // Letting go of the record is what starts the notice, so nothing may use `session` after this.
    // The browser and the receiving half are locals of their own and outlive it.
    session.reset();

    std::optional<bool> rejected = co_await answered.receive();
    // Here the pending request is answered with false, while the Copilot request earlier was
    // dropped without an answer.
    EXPECT_EQ(rejected, std::optional<bool>(false));
    auto sent = browser.drain();
    EXPECT_GE(sent.size(), 2u);
    if (sent.size() >= 2) {
      EXPECT_EQ(sent.back().dump(),
                R"({"jsonrpc":"2.0","method":"session.patch","params":{"patch":null,"session_id":"claude-code/c1"}})");
      // The patch just before the null one still has content, which shows the order: the session's
      // last changes go out first, then the notice that it is gone.
      EXPECT_NE(sent[sent.size() - 2]["params"]["patch"], nullptr);
    }
  });
}

// Setting agent_state directly does not touch the document, so can_continue shows that the call
// works out the flags again. Unlike a reported failure, the error leaves the session Idle and
// usable.
TEST(SetSessionError, ShowsTheMessageAndRefreshesTheFlags) {
  Session session = new_session(Agent::Codex);
  session.agent_state = agent_state::Idle{};
  set_session_error(session, "The saved conversation could not be deleted.");
  EXPECT_EQ(main_thread(session)["error"], "The saved conversation could not be deleted.");
  EXPECT_EQ(session.document["can_continue"], true);
  EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session.agent_state));
}

}  // namespace
}  // namespace tidewharf::agent_end_test
