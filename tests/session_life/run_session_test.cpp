// run_session and relaunch for an existing session, with the fake agent
// playing Codex as a real child process.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "runtime/shutdown_watch.hpp"
#include "runtime/sleep.hpp"
#include "session/close_session.hpp"
#include "session/session_document.hpp"
#include "session_life/relaunch.hpp"
#include "session_life/run_session.hpp"
#include "support/fake_agent_log.hpp"
#include "support/run_async.hpp"
#include "support/scoped_environment.hpp"
#include "support/temporary_directory.hpp"

namespace tidewharf::run_session_test {
namespace {

using nlohmann::json;
using testing_support::fake_starts;
using testing_support::process_ended;

// Gives each test its own scenario, log and environment. The variables name files inside scratch,
// so environment is declared after it and therefore destroyed before it.
class RunSessionTest : public testing::Test {
 protected:
  testing_support::TemporaryDirectory scratch{"tidewharf-run-session"};
  testing_support::ScopedEnvironment environment;

  // Points Codex at the fake agent and writes a scenario in which it simply serves. A test that
  // needs other behaviour calls play again before it starts the agent.
  void SetUp() override {
    environment.set("TIDEWHARF_CODEX", TIDEWHARF_FAKE_AGENT_BIN);
    environment.set("TIDEWHARF_FAKE_SCENARIO", (scratch.path / "scenario.json").string());
    environment.set("TIDEWHARF_FAKE_LOG", (scratch.path / "fake.log").string());
    play(json::array({{{"serve", json::object()}}}));
  }
  // Replaces the previous scenario. The stream is a temporary that closes at the end of the
  // statement, so the file is complete before a later start can read it.
  void play(const json& steps) { std::ofstream(scratch.path / "scenario.json") << steps.dump(); }

  template <class F>
  void run(F body) {
    // The release comes after the body in the same coroutine, so it also runs when a body leaves
    // early with co_return.
    testing_support::run_async([&]() -> Task<void> {
      co_await body();
      release_shutdown_watch();
    });
  }

  static const json& main_error(const Session& session) {
    return session.document["threads"][session.conversation_id]["error"];
  }
};

TEST_F(RunSessionTest, RefusesWithoutLaunchingWhenNothingWaitsForAnAgent) {
  run([&]() -> Task<void> {
    auto idle = share_session(*create_session_document(Agent::Codex, "t-1"));
    // The other tests pass the session on in the state it was created in and are let through; Idle
    // is what makes this one refused.
    idle->agent_state = agent_state::Idle{};
    auto refused = co_await run_session(Agent::Codex, std::nullopt, std::weak_ptr<Session>(idle));
    // A start that wrongly succeeds yields "" and fails the comparison, instead of reading an
    // error that is not there.
    EXPECT_EQ(refused ? "" : refused.error().display(), "The session is not waiting for an agent process.");

    std::weak_ptr<Session> gone;
    auto closed = co_await run_session(Agent::Codex, std::nullopt, gone);
    EXPECT_EQ(closed ? "" : closed.error().display(), "The session is closed.");

    // Comes last, so that the two refusals above cannot be caused by the shutdown. The call after
    // it names no existing session, which leaves the shutdown as the reason to refuse.
    shutdown_watch().send(true);
    auto late = co_await run_session(Agent::Codex, scratch.path, std::nullopt);
    EXPECT_EQ(late ? "" : late.error().display(), "The server is shutting down.");
  });
  EXPECT_TRUE(fake_starts(scratch.path / "fake.log").empty());
}

TEST_F(RunSessionTest, FailedRestartShowsTheAgentsDiagnosticsAndCanBeRelaunched) {
  // The agent writes to stderr and exits with 2 without ever serving, so the launch fails before
  // any handshake.
  play(json::array({{{"stderr", "Not logged in.\n"}}, {{"exit", 2}}}));
  run([&]() -> Task<void> {
    auto session = share_session(*create_session_document(Agent::Codex, "t-1"));
    auto failed = co_await run_session(Agent::Codex, std::nullopt, std::weak_ptr<Session>(session));
    EXPECT_FALSE(failed);
    EXPECT_TRUE(std::holds_alternative<agent_state::Exited>(session->agent_state));
    const json& shown = main_error(*session);
    // Only the ending is compared. The newline that closes the agent's output must have been
    // trimmed, and the diagnostics follow a blank line.
    EXPECT_TRUE(shown.is_string() && shown.get<std::string>().ends_with("\n\nAgent diagnostics:\nNot logged in."))
        << shown.dump();

    // The exit leaves the session ready for another start, which works.
    play(json::array({{{"serve", json::object()}}}));
    // Returns before the agent is up and leaves the launch in agent_task. Nothing is awaited
    // before the next check, so the old error must be gone by the time relaunch returns.
    relaunch(session);
    EXPECT_EQ(main_error(*session), json(nullptr));
    EXPECT_TRUE(session->agent_task.has_value());
    if (!session->agent_task) co_return;
    (void)co_await session->agent_task->join();
    EXPECT_TRUE(session->process != nullptr);
    relaunch(session);  // a running process: nothing happens
    // A second launch would have put a new task here, so a finished one shows that the earlier
    // task is still in place.
    EXPECT_TRUE(session->agent_task->is_finished());
    co_await close_session(*session).wait();
  });
}

TEST_F(RunSessionTest, SessionClosedWhileItsAgentLaunchesEndsThatAgent) {
  // The agent never answers its handshake: only the close can end it.
  const auto never = scratch.path / "never";
  // Nothing creates this file, so the fake never gets to its serve step.
  play(json::array({{{"wait_for_file", never.string()}}, {{"serve", json::object()}}}));
  run([&]() -> Task<void> {
    auto session = share_session(*create_session_document(Agent::Codex, "t-1"));
    relaunch(session);
    while (fake_starts(scratch.path / "fake.log").empty()) co_await sleep_for(std::chrono::milliseconds(5));
    // The loop above waits until the log shows a start, so the close meets a real process. The
    // state turns to Closing within the call itself; the future completes later, once the process
    // is gone and the state is Exited.
    SharedFuture<Done> closed = close_session(*session);
    EXPECT_TRUE(std::holds_alternative<agent_state::Closing>(session->agent_state));
    co_await closed.wait();
    EXPECT_EQ(session->process, nullptr);
    EXPECT_TRUE(std::holds_alternative<agent_state::Exited>(session->agent_state));
  });
  auto starts = fake_starts(scratch.path / "fake.log");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(process_ended(starts[0]["pid"]));
}

TEST_F(RunSessionTest, SessionClosedBeforeItsAgentStartsStartsNone) {
  run([&]() -> Task<void> {
    auto session = share_session(*create_session_document(Agent::Codex, "t-1"));
    // Nothing is awaited between relaunch and close_session, so the close arrives while the launch
    // is still pending.
    relaunch(session);
    co_await close_session(*session).wait();
    EXPECT_EQ(session->process, nullptr);
    // Closed for good: it can be started again.
    EXPECT_TRUE(std::holds_alternative<agent_state::Exited>(session->agent_state));
  });
  // Any start the log does hold must belong to a process that has ended, so no agent outlives the
  // close.
  for (const json& start : fake_starts(scratch.path / "fake.log")) EXPECT_TRUE(process_ended(start["pid"]));
}

}  // namespace
}  // namespace tidewharf::run_session_test
