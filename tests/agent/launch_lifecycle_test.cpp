// What a launch does with messages that arrive while it waits, with Codex's
// error notifications, and with programs that cannot start or end early.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/launch_fixture.hpp"

namespace tidewharf::launch_lifecycle_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::exit_code_of;
using testing_support::LaunchFixture;
using testing_support::LaunchOptions;

// Builds Codex's error notification. A discarded JSON value stands for "leave willRetry out": null
// could not, since null is itself a value the member may hold. So codex_error(false) carries
// "willRetry": false, and codex_error(json(json::value_t::discarded)) has just the "error" member
// in its params.
json codex_error(json will_retry) {
  json params = {{"error", {{"message", "Quota exceeded."}}}};
  if (!will_retry.is_discarded()) params["willRetry"] = std::move(will_retry);
  return {{"method", "error"}, {"params", std::move(params)}};
}

// Pins down when an error counts as final: unless willRetry is the boolean true, the launch fails.
TEST(CodexErrorRule, FinalErrorWhileLaunchingEndsTheProcess) {
  struct Case {
    std::string name;
    std::string method;  // the request during which the error arrives
    json error;
  };
  // The text "true", a missing willRetry and missing params are final just as false is. The last
  // case moves the error from the handshake to the opening of the thread, to show that the rule
  // covers both waits.
  const std::vector<Case> cases = {
      {"handshake, willRetry false", "initialize", codex_error(false)},
      {"handshake, no willRetry", "initialize", codex_error(json(json::value_t::discarded))},
      {"handshake, willRetry text", "initialize", codex_error("true")},
      {"handshake, no params", "initialize", {{"method", "error"}}},
      {"opening, willRetry false", "thread/start", codex_error(false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchFixture launch;
    // The error goes out ahead of the reply to c.method, and "silent" withholds that reply. The
    // launch is left waiting on this request, so the error alone can end it.
    json serve = {{"before", {{c.method, {c.error}}}}, {"replies", {{c.method, {{"silent", true}}}}}};
    auto run = launch.launch(Agent::Codex, serve);
    ASSERT_TRUE(run.error) << "the launch succeeded";
    EXPECT_EQ(run.error->display(), "The process is terminating.");
    // Sampled by the fixture right after launch_agent returned its error: the failed launch comes
    // back after the process's exit was reported, so a caller has no process left to look after.
    EXPECT_TRUE(run.exit_reported_at_return);
    EXPECT_TRUE(launch.child_gone());
    // Ending the launch does not swallow the message: it still reaches the notification callback,
    // once.
    ASSERT_EQ(launch.fake.observed->notifications.size(), 1u);
    EXPECT_EQ(launch.fake.observed->notifications[0]["method"], "error");
  }
}

// The two errors that must not end the process: one marked for retry during the handshake, and a
// final one that comes once the conversation is open.
TEST(CodexErrorRule, RetriedErrorsAndErrorsAfterOpeningAreOrdinaryMessages) {
  LaunchFixture launch;
  // "later" is a request the launch itself does not send. Its final error is written just before
  // its reply, so the reply gets through only if the error left the process running.
  json serve = {{"before", {{"initialize", {codex_error(true)}}, {"later", {codex_error(false)}}}},
                {"replies", {{"later", {{"result", {{"fine", true}}}}}}}};
  std::optional<Result<json>> later;
  bool running_after = false;
  LaunchOptions options;
  // Runs after launch_agent has succeeded and before the fixture terminates the process, the one
  // stretch in which the process can be seen running.
  options.then = [&](LaunchedAgent& agent) -> Task<void> {
    later.emplace(co_await await_reply(send_request(*agent.process, "later", json::object())));
    // Read inside the callback, because the fixture calls terminate() as soon as this returns. A
    // stop_sender that still holds a value is taken here to mean that nobody has asked the process
    // to stop.
    running_after = agent.process->stop_sender.has_value();
  };
  auto run = launch.launch(Agent::Codex, serve, options);
  ASSERT_FALSE(run.error) << run.error->display();
  ASSERT_TRUE(later);
  ASSERT_TRUE(*later) << later->error().display();
  EXPECT_EQ(**later, (json{{"fine", true}}));
  EXPECT_TRUE(running_after);
  const auto& notifications = launch.fake.observed->notifications;
  // Both errors were handed on as plain notifications, in the order they were written: true from
  // the handshake, then false from "later".
  ASSERT_EQ(notifications.size(), 2u);
  EXPECT_EQ(notifications[0]["params"]["willRetry"], true);
  EXPECT_EQ(notifications[1]["params"]["willRetry"], false);
  // The real app-server writes no "jsonrpc" member; nothing depends on it.
  EXPECT_FALSE(notifications[0].contains("jsonrpc"));
}

TEST(CodexErrorRule, OtherKindsFinalErrorsAreOrdinaryMessages) {
  // The same notification in another JSON-RPC dialect ends no launch.
  LaunchFixture launch;
  // The same error with willRetry false that ends a Codex launch during "initialize". No reply is
  // silenced here, so the handshake can go on and the launch must end with a conversation ID.
  json serve = {{"before", {{"initialize", {codex_error(false)}}}}};
  LaunchOptions options;
  options.working_directory = fs::current_path();
  auto run = launch.launch(Agent::Antigravity, serve, options);
  ASSERT_FALSE(run.error) << run.error->display();
  ASSERT_TRUE(run.conversation_id);
  ASSERT_EQ(launch.fake.observed->notifications.size(), 1u);
  EXPECT_EQ(launch.fake.observed->notifications[0]["method"], "error");
}

// Messages that arrive during the handshake, before a conversation exists, must neither be lost
// nor change places.
TEST(LaunchAgent, MessagesBeforeTheOpeningReachTheCallbackInOrder) {
  for (Agent agent : {Agent::Copilot, Agent::ClaudeCode}) {
    SCOPED_TRACE(agent_name(agent));
    LaunchFixture launch;
    json first = agent == Agent::ClaudeCode ? json{{"type", "system"}, {"subtype", "status"}, {"n", 1}}
                                            : json{{"jsonrpc", "2.0"}, {"method", "session.event"}, {"params", {{"n", 1}}}};
    json second = first;
    // Makes the second message differ from the first in its number alone. Claude Code's form has
    // "n" at the top level, so 1 becomes 2 there; Copilot's has it inside "params", so the whole
    // object {"n": 1} is replaced by {"n": 2}.
    second[agent == Agent::ClaudeCode ? "n" : "params"] = agent == Agent::ClaudeCode ? json(2) : json{{"n", 2}};
    // The request each kind waits on while it launches; the fake writes both messages before it
    // answers this one.
    std::string handshake = agent == Agent::ClaudeCode ? "initialize" : "ping";
    std::vector<json> seen_at_return;
    LaunchOptions options;
    options.then = [&](LaunchedAgent&) -> Task<void> {
      // Copied at once when the launch succeeds. A look after launch.launch() returned would also
      // accept messages that were delivered late, while the process was being ended.
      seen_at_return = launch.fake.observed->notifications;
      co_return;
    };
    auto run = launch.launch(agent, {{"before", {{handshake, {first, second}}}}}, options);
    ASSERT_FALSE(run.error) << run.error->display();
    EXPECT_EQ(seen_at_return, (std::vector<json>{first, second}));
  }
}

// Drops a launch halfway by cancelling its task, and checks that the process is cleaned up
// although no caller ever receives it.
TEST(LaunchAgent, AbandonedLaunchStillEndsTheProcessAndReportsOnce) {
  using namespace asio::experimental::awaitable_operators;
  LaunchFixture launch;
  json hello = {{"jsonrpc", "2.0"}, {"method", "session.event"}, {"params", json::object()}};
  // Scripted by hand, since the fixture's launch() has no way to abandon its task. The unanswered
  // "ping" keeps the launch from finishing, and the hello before it shows when the launch has got
  // that far.
  launch.fake.script(json::array({{{"serve", {{"before", {{"ping", {hello}}}}, {"replies", {{"ping", {{"silent", true}}}}}}}}}));
  auto observed = launch.fake.observed;
  bool launch_won = true;
  int exit_reports = 0;
  launch.fake.run([&]() -> Task<void> {
    // Finishes once the hello has been delivered, so the launch is cancelled with its process
    // running and its request waiting, not before the start.
    auto started = [&]() -> Task<void> {
      while (observed->notifications.empty()) co_await observed->wait_for_change();
    };
    auto callbacks = launch.callbacks();
    // Counts the reports besides storing them: observed->exit is simply overwritten by a second
    // report, so it could not show that one came.
    callbacks.on_exit = [observed, &exit_reports](ExitOutcome outcome, std::string diagnostics) {
      ++exit_reports;
      observed->exit.emplace(testing_support::ExitReport{std::move(outcome), std::move(diagnostics)});
      observed->notify();
    };
    // The || operator cancels the side that has not finished. The index of the result tells which
    // side won, 0 being launch_agent. The exit is waited for afterwards, because it may be
    // reported after the launch's task is gone.
    auto raced = co_await (launch_agent(Agent::Copilot, std::nullopt, std::nullopt, std::move(callbacks)) || started());
    launch_won = raced.index() == 0;
    while (!observed->exit) co_await observed->wait_for_change();
  });
  EXPECT_FALSE(launch_won);
  EXPECT_EQ(exit_reports, 1);
  EXPECT_TRUE(launch.child_gone());
}

// The agent quits with code 1 during the launch. The caller gets the failed request as its error,
// while the reason stands in the diagnostics of the exit report.
TEST(LaunchAgent, AgentsThatEndOnTheirOwnWhileLaunching) {
  struct Case {
    std::string name;
    Agent agent;
    std::optional<std::string> resume_id;
    json serve;
    std::vector<std::string> received;
    std::string diagnostics;
  };
  // The first agent quits before it has read a request, hence the empty list. The second reads the
  // whole handshake and quits on "thread/start", so that request comes last.
  const std::vector<Case> cases = {
      {"claude resuming an unknown conversation", Agent::ClaudeCode, "unknown", {{"claude_sessions", {"known"}}},
       {}, "No conversation found with session ID: unknown"},
      {"codex ending while opening", Agent::Codex, std::nullopt,
       {{"replies", {{"thread/start", {{"exit", 1}, {"stderr", "thread store is locked"}}}}}},
       {"initialize", "initialized", "thread/start"}, "thread store is locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchFixture launch;
    LaunchOptions options;
    options.resume_id = c.resume_id;
    auto run = launch.launch(c.agent, c.serve, options);
    ASSERT_TRUE(run.error);
    // Whichever the channel sees first, the end of the output or the broken
    // input pipe, fails the waiting request.
    EXPECT_THAT(run.error->display(), ::testing::AnyOf("The process is terminating.", "Broken pipe"));
    EXPECT_TRUE(run.exit_reported_at_return);
    EXPECT_TRUE(launch.child_gone());
    EXPECT_EQ(launch.received_methods(), c.received);
    const auto& exit = launch.fake.observed->exit;
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit_code_of(*exit), 1u) << outcome_text(exit->outcome);
    EXPECT_NE(exit->diagnostics.find(c.diagnostics), std::string::npos) << exit->diagnostics;
  }
}

TEST(LaunchAgent, ProgramsThatCannotStart) {
  struct Case {
    std::string name;
    std::string program;
    std::optional<fs::path> cwd;
  };
  // The first case uses a program that does exist, so the directory alone can be at fault. The
  // other two fail on the program: one given as an absolute path, one as a bare name to be looked
  // up.
  const std::vector<Case> cases = {
      {"missing working directory", TIDEWHARF_FAKE_AGENT_BIN, fs::path("/nonexistent-tidewharf/work")},
      {"missing program", "/nonexistent-tidewharf/codex", std::nullopt},
      {"program not on PATH", "codex-not-installed-tidewharf", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchFixture launch;
    // Overrides the path to the fake that the fixture's constructor had set for Codex.
    launch.environment.set("TIDEWHARF_CODEX", c.program);
    LaunchOptions options{c.cwd, std::nullopt, {}};
    auto run = launch.launch(Agent::Codex, json::object(), options);
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->message(), "Could not launch the agent process.");
    ASSERT_NE(run.error->cause(), nullptr);
    // A missing directory and a missing program both end in the same system error, so the cause
    // reads the same in all three cases.
    EXPECT_EQ(run.error->cause()->message(), "No such file or directory");
    // No start event means that the fake never ran, not even in the case where its own path was
    // right.
    EXPECT_FALSE(launch.start_event());
    EXPECT_FALSE(launch.fake.observed->exit) << "nothing was started, so nothing is reported";
  }
}

// The program's path is relative to the test's directory while the agent is to run in another one.
// The launch works if the path is resolved against the first before the child changes to the
// second.
TEST(LaunchAgent, RelativeProgramIsFoundFromTheServersDirectory) {
  LaunchFixture launch;
  fs::path relative = fs::relative(TIDEWHARF_FAKE_AGENT_BIN, fs::current_path());
  ASSERT_TRUE(relative.is_relative());
  launch.environment.set("TIDEWHARF_CODEX", relative.string());
  LaunchOptions options{launch.fake.directory(), std::nullopt, {}};
  auto run = launch.launch(Agent::Codex, json::object(), options);
  ASSERT_FALSE(run.error) << run.error->display();
  // Shows that the child really ran in the other directory, without which the relative path would
  // have proved nothing.
  EXPECT_EQ(fs::path(launch.start_event().value()["cwd"].get<std::string>()), launch.fake.directory());
}

}  // namespace
}  // namespace tidewharf::launch_lifecycle_test
