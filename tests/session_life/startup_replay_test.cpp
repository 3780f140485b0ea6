// Start-up of Copilot and ACP sessions with the fake agent as a real child:
// notifications the agent writes before its session can take them wait, and
// reach the session in arrival order after the configuration, together with
// any the agent writes while they are being replayed.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "agent/agent_traits.hpp"
#include "agent_messages/handle_agent_message.hpp"
#include "runtime/shutdown_watch.hpp"
#include "session/close_session.hpp"
#include "session/session_document.hpp"
#include "session_life/run_session.hpp"
#include "support/fake_agent_log.hpp"
#include "support/run_async.hpp"
#include "support/scoped_environment.hpp"
#include "support/scoped_limits.hpp"
#include "support/temporary_directory.hpp"

namespace tidewharf::startup_replay_test {
namespace {

using nlohmann::json;

json note(const std::string& name) { return {{"jsonrpc", "2.0"}, {"method", "test/note"}, {"params", {{"name", name}}}}; }

std::string name_of(const json& message) {
  if (message.value("method", "") == "test/note") return message["params"]["name"];
  return message.value("method", "");
}

struct Case {
  Agent agent;
  std::string opening_method;  // the opening step the early notes come before
  std::vector<std::string> handled;  // what the session gets, in order
};

TEST(StartupReplay, EarlyNotificationsAreHandledInArrivalOrderWithThoseWrittenDuringTheReplay) {
  const std::vector<Case> cases = {
      {Agent::Copilot, "session.metadata.getClientMetadata", {"first", "second", "during replay"}},
      {Agent::Antigravity, "session/new", {"first", "second", "during replay", "session/update"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(agent_name(c.agent)));
    testing_support::TemporaryDirectory scratch("tidewharf-replay");
    testing_support::ScopedEnvironment environment;
    environment.set(std::string(agent_traits(c.agent).override_variable), TIDEWHARF_FAKE_AGENT_BIN);
    environment.set("TIDEWHARF_FAKE_SCENARIO", (scratch.path / "scenario.json").string());
    // The first two notes come before the conversation is open; the third
    // only when the server asks for it, which the test does while the first
    // is being handled.
    json serve = {{"before", {{c.opening_method, {note("first"), note("second")}}, {"test/poke", {note("during replay")}}}}};
    std::ofstream(scratch.path / "scenario.json") << json::array({{{"serve", serve}}}).dump();

    std::vector<std::string> handled;
    testing_support::run_async([&]() -> Task<void> {
      StartupOptions options;
      options.handle_message = [&handled](std::shared_ptr<Session> session, json message) -> Task<AgentAnswer> {
        handled.push_back(name_of(message));
        if (handled.back() == "first") {
          EXPECT_TRUE(std::holds_alternative<agent_state::Starting>(session->agent_state));
          (void)co_await await_reply(send_request(*session->process, "test/poke", json::object()));
        }
        co_return co_await handle_agent_message(std::move(session), std::move(message));
      };
      auto started = co_await run_session(c.agent, scratch.path, std::nullopt, std::move(options));
      EXPECT_TRUE(started) << (started ? "" : started.error().display());
      if (started) {
        std::shared_ptr<Session> session = std::move(*started);
        EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session->agent_state));
        EXPECT_EQ(session->document["is_loading"], false);
        co_await close_session(*session).wait();
      }
      release_shutdown_watch();
    });
    EXPECT_EQ(handled, c.handled);
  }
}

}  // namespace
}  // namespace tidewharf::startup_replay_test

namespace tidewharf::startup_replay_test {
namespace {

// A restarted Copilot session replays its saved events first, as
// "session.event" messages, then the notifications that waited; the last
// saved turn of the main agent decides whether the conversation was left
// unfinished.
TEST(StartupReplay, SavedCopilotEventsComeFirstAndTellWhetherTheLastTurnFinished) {
  const json user = {{"type", "user.message"}, {"data", {{"messageId", "u1"}, {"content", "Go"}}}};
  const json turn_end = {{"type", "assistant.turn_end"}};
  const json child_user = {{"type", "user.message"}, {"agentId", "helper"}, {"data", {{"messageId", "u2"}}}};
  // A tool the previous process left running, and one it finished.
  const json tools = json::array(
      {{{"type", "tool.execution_start"}, {"data", {{"toolCallId", "t1"}, {"toolName", "bash"}}}},
       {{"type", "tool.execution_start"}, {"data", {{"toolCallId", "t2"}, {"toolName", "view"}}}},
       {{"type", "tool.execution_complete"}, {"data", {{"toolCallId", "t2"}, {"success", true}}}}});
  struct Case {
    std::string name;
    json events;
    bool incomplete;
  };
  const std::vector<Case> cases = {
      {"ends with a user message", json::array({turn_end, user}), true},
      {"ends with the turn's end", json::array({user, turn_end}), false},
      {"a child agent's events are passed over", json::array({user, turn_end, child_user}), false},
      {"no turn events", json::array(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json events = tools;
    events.insert(events.end(), c.events.begin(), c.events.end());
    testing_support::TemporaryDirectory scratch("tidewharf-replay");
    testing_support::ScopedEnvironment environment;
    environment.set("TIDEWHARF_COPILOT", TIDEWHARF_FAKE_AGENT_BIN);
    environment.set("TIDEWHARF_FAKE_SCENARIO", (scratch.path / "scenario.json").string());
    json serve = {{"before", {{"session.getMessages", {note("waited")}}}},
                  {"replies",
                   {{"session.getMessages", {{"result", {{"events", events}}}}},
                    {"sessions.list", {{"result", {{"sessions", {{{"sessionId", "c-1"}}}}}}}}}}};
    std::ofstream(scratch.path / "scenario.json") << json::array({{{"serve", serve}}}).dump();

    std::vector<json> handled;
    testing_support::run_async([&]() -> Task<void> {
      auto session = share_session(*create_session_document(Agent::Copilot, "c-1"));
      session->document["threads"]["c-1"]["cwd"] = scratch.path.string();
      session->document["threads"]["c-1"]["is_active"] = true;
      StartupOptions options;
      options.handle_message = [&handled](std::shared_ptr<Session> session, json message) -> Task<AgentAnswer> {
        handled.push_back(message);
        co_return co_await handle_agent_message(std::move(session), std::move(message));
      };
      auto started = co_await run_session(Agent::Copilot, std::nullopt, std::weak_ptr<Session>(session), std::move(options));
      EXPECT_TRUE(started) << (started ? "" : started.error().display());
      EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session->agent_state));
      EXPECT_EQ(session->last_turn_incomplete, c.incomplete);
      const json& thread = session->document["threads"]["c-1"];
      EXPECT_EQ(thread["is_active"], false);
      // Tools left open by the previous process end cancelled; a finished
      // one keeps its state.
      EXPECT_EQ(thread["messages"][0]["id"], "t1");
      EXPECT_EQ(thread["messages"][0]["cancelled"], true);
      EXPECT_EQ(thread["messages"][0]["running"], false);
      EXPECT_EQ(thread["messages"][1]["id"], "t2");
      EXPECT_EQ(thread["messages"][1]["completed"], true);
      EXPECT_EQ(thread["messages"][1]["cancelled"], false);
      co_await close_session(*session).wait();
      release_shutdown_watch();
    });
    std::vector<json> expected;
    for (const json& event : events) {
      expected.push_back({{"method", "session.event"}, {"params", {{"event", event}, {"sessionId", "c-1"}}}});
    }
    expected.push_back(note("waited"));
    EXPECT_EQ(handled, expected);
  }
}

// An agent that writes more than may wait while its session starts fails
// the start with a sentence of its own and is ended, whether it floods
// before its session exists or while the held messages are replayed; what
// it wrote is dropped, not handled. Within the bound the start goes on.
TEST(StartupReplay, AnAgentThatFloodsItsStartFailsItAndIsEnded) {
  constexpr std::size_t kLimit = 64 * 1024;
  auto notes = [](std::size_t count) {
    json many = json::array();
    for (std::size_t index = 0; index < count; ++index) many.push_back(note(std::string(1000, 'x')));
    return many;
  };
  struct Case {
    std::string name;
    Agent agent;
    bool restart;
    json serve;
    bool floods;
    std::vector<std::string> handled;  // the names of the notes the session got
  };
  const std::vector<Case> cases = {
      {"a new Codex session, before it exists", Agent::Codex, false,
       {{"before", {{"thread/start", notes(100)}}}}, true, {}},
      {"within the bound", Agent::Codex, false, {{"before", {{"thread/start", notes(16)}}}}, false,
       std::vector<std::string>(16, std::string(1000, 'x'))},
      {"a restarted Copilot session, while it opens", Agent::Copilot, true,
       {{"before", {{"session.resume", notes(100)}}},
        {"replies", {{"sessions.list", {{"result", {{"sessions", {{{"sessionId", "c-1"}}}}}}}}}}},
       true, {}},
      {"a new ACP session, while the held ones are replayed", Agent::Antigravity, false,
       {{"before", {{"session/new", {note("first")}}, {"test/poke", notes(100)}}}}, true, {"first"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TemporaryDirectory scratch("tidewharf-flood");
    testing_support::ScopedEnvironment environment;
    environment.set(std::string(agent_traits(c.agent).override_variable), TIDEWHARF_FAKE_AGENT_BIN);
    environment.set("TIDEWHARF_FAKE_SCENARIO", (scratch.path / "scenario.json").string());
    environment.set("TIDEWHARF_FAKE_LOG", (scratch.path / "fake.log").string());
    std::ofstream(scratch.path / "scenario.json") << json::array({{{"serve", c.serve}}}).dump();

    std::vector<std::string> handled;
    testing_support::ScopedLimits limit("startup_message_bytes=" + std::to_string(kLimit) + "B");
    testing_support::run_async([&]() -> Task<void> {
      StartupOptions options;
      options.handle_message = [&handled](std::shared_ptr<Session> session, json message) -> Task<AgentAnswer> {
        if (message.value("method", "") == "test/note") handled.push_back(name_of(message));
        // The first held note has the agent write more while it is replayed.
        if (name_of(message) == "first") (void)co_await await_reply(send_request(*session->process, "test/poke", json::object()));
        co_return co_await handle_agent_message(std::move(session), std::move(message));
      };
      std::shared_ptr<Session> restarted;
      std::optional<std::weak_ptr<Session>> existing;
      if (c.restart) {
        restarted = share_session(*create_session_document(c.agent, "c-1"));
        restarted->document["threads"]["c-1"]["cwd"] = scratch.path.string();
        existing = restarted;
      }
      // Named, not built inside the awaited call: g++ 12 destroys such a
      // temporary twice.
      std::optional<std::filesystem::path> folder;
      if (!c.restart) folder = scratch.path;
      auto started = co_await run_session(c.agent, std::move(folder), existing, std::move(options));
      if (c.floods) {
        EXPECT_EQ(started ? "" : started.error().display(), start_flooded());
      } else {
        EXPECT_TRUE(started) << (started ? "" : started.error().display());
      }
      if (restarted) {
        // The session shows why, and can be started again.
        const json& shown = restarted->document["threads"]["c-1"]["error"];
        EXPECT_TRUE(shown.is_string() && shown.get<std::string>().find(start_flooded()) != std::string::npos) << shown.dump();
        EXPECT_TRUE(std::holds_alternative<agent_state::Exited>(restarted->agent_state));
      }
      if (started) co_await close_session(**started).wait();
      release_shutdown_watch();
    });
    EXPECT_EQ(handled, c.handled);
    auto starts = testing_support::fake_starts(scratch.path / "fake.log");
    ASSERT_EQ(starts.size(), 1u);
    if (c.floods) {
      EXPECT_TRUE(testing_support::process_ended(starts[0]["pid"]));
    }
  }
}

}  // namespace
}  // namespace tidewharf::startup_replay_test
