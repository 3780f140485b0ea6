// Sessions through the real program: a browser creates a session over a real
// WebSocket, the fake agent runs as the server's child, and every browser
// that watches the session sees its document and the same patches.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/server_process.hpp"
#include "session_browser.hpp"
#include "test_server.hpp"
#include "support/scoped_limits.hpp"

namespace tidewharf::session_flow_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::eventually;
using testing_support::fake_events;
using testing_support::fake_starts;
using testing_support::follow_until;
using testing_support::process_ended;
using testing_support::ScopedLimits;
using testing_support::ServerProcess;
using testing_support::Browser;
using testing_support::FakeAgents;
using testing_support::read_until_loaded;
using testing_support::result_of;
using testing_support::whole_document;
using testing_support::write_scenario;

TEST(SessionFlow, CreatedSessionIsSharedWithEverySubscriberAndItsAgentEndShowsToAll) {
  FakeAgents fakes;
  ServerProcess server({"--port", "0"});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  for (const std::string agent : {"codex", "claude-code"}) {
    SCOPED_TRACE(agent);
    const fs::path work = fakes.scratch.path / ("work-" + agent);
    Browser creator(port);
    json reply = creator.call("create_session", {{"agent_id", agent}, {"cwd", work.string()}});
    if (reply.is_null()) {
      server.interrupt();
      server.wait();
      ADD_FAILURE() << server.log();
      return;
    }
    const std::string session_id = result_of(reply).value("session_id", "");
    ASSERT_TRUE(session_id.starts_with(agent + "/")) << reply.dump();
    EXPECT_EQ(result_of(reply).size(), 1u);
    const std::string conversation_id = session_id.substr(agent.size() + 1);

    // The reply comes first, then the whole document.
    json document = whole_document(creator.next(), session_id);
    EXPECT_EQ(document["agent"], agent);
    EXPECT_EQ(document["main_thread_id"], conversation_id);
    EXPECT_TRUE(document["threads"].contains(conversation_id));
    EXPECT_TRUE(fs::is_directory(work));
    // Each agent configures its conversation on its own, before or after
    // this document went out; the document is compared once that is done.
    read_until_loaded(creator, document);
    EXPECT_EQ(document["can_set_title"], true);

    Browser watcher(port);
    EXPECT_EQ(watcher.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
    EXPECT_EQ(whole_document(watcher.next(), session_id), document);

    json listing = result_of(creator.call("get_sessions", json::object()));
    bool listed_open = false;
    for (const json& entry : listing["sessions"]) listed_open |= entry["session_id"] == session_id && entry["open"] == true;
    EXPECT_TRUE(listed_open) << listing.dump();

    // The agent ends on its own: both browsers see the same patches, the
    // last of which shows why on the main thread.
    json start = fakes.start_in(work);
    ASSERT_TRUE(start.is_object());
    ::kill(start["pid"].get<int>(), SIGKILL);
    std::vector<json> seen_by_creator, seen_by_watcher;
    const std::string error_path = "/threads/" + conversation_id + "/error";
    auto shows_exit = [&](const std::vector<json>& seen) {
      for (const json& note : seen) {
        for (const json& op : note["params"]["patch"]) {
          if (op["path"] == error_path) return true;
        }
      }
      return false;
    };
    while (!shows_exit(seen_by_creator) && seen_by_creator.size() < 10) seen_by_creator.push_back(creator.next());
    for (std::size_t i = 0; i < seen_by_creator.size(); ++i) seen_by_watcher.push_back(watcher.next());
    EXPECT_TRUE(shows_exit(seen_by_creator));
    EXPECT_EQ(seen_by_watcher, seen_by_creator);
  }
}

// A server whose sessions close `idle_close_delay` after their last browser
// left, and a browser in the Codex session it created.
struct IdleClose {
  explicit IdleClose(const std::string& delay) : limits("idle_close_delay=" + delay) {}

  FakeAgents fakes;
  ScopedLimits limits;
  testing_support::TestServer server;
  Browser browser{server.port()};
  const std::string session_id = testing_support::open_session(browser, "codex", fakes.scratch.path / "work").session_id;
  // The agent's process id; 0 when the session was not created.
  const int pid = session_id.empty() ? 0 : fakes.start_in(fakes.scratch.path / "work")["pid"].get<int>();
};

TEST(SessionFlow, IdleSessionClosesAfterTheDelayAndReopensWithANewProcess) {
  IdleClose idle("50ms");
  ASSERT_FALSE(idle.session_id.empty());

  // The conversation may still be configuring meanwhile.
  EXPECT_EQ(idle.browser.call_past_patches("session.unsubscribe", {{"session_id", idle.session_id}})["result"], json(nullptr));
  EXPECT_TRUE(eventually([&] { return process_ended(idle.pid); }));
  // Subscribing again (while the entry may still be closing: the reply then
  // waits for the close) opens the conversation anew, resumed by a new
  // process.
  EXPECT_EQ(idle.browser.call("session.subscribe", {{"session_id", idle.session_id}})["result"], json({{"success", true}}));
  json document = whole_document(idle.browser.next(), idle.session_id);
  EXPECT_EQ(document["main_thread_id"], idle.session_id.substr(std::string("codex/").size()));
  EXPECT_TRUE(eventually([&] {
    for (const json& event : fake_events(idle.fakes.log)) {
      if (event["event"] == "received" && event["message"].value("method", "") == "thread/resume" &&
          "codex/" + event["message"]["params"].value("threadId", "") == idle.session_id) {
        return true;
      }
    }
    return false;
  }));
  auto starts = fake_starts(idle.fakes.log);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_NE(starts[1]["pid"], idle.pid);
  EXPECT_FALSE(process_ended(starts[1]["pid"]));
}

TEST(SessionFlow, SessionLeftAndRejoinedClosesTheDelayAfterItsLastLeave) {
  IdleClose idle("3s");
  ASSERT_FALSE(idle.session_id.empty());

  // The first leave's wait is still running when the browser comes back and
  // leaves again: the session stays open until a whole delay after the last.
  // The moments are taken before each request, so that the server's deadlines
  // fall a whole delay or more after them however slowly it answers.
  using Clock = std::chrono::steady_clock;
  const auto first_leave = Clock::now();
  EXPECT_EQ(idle.browser.call_past_patches("session.unsubscribe", {{"session_id", idle.session_id}})["result"], json(nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(idle.browser.call("session.subscribe", {{"session_id", idle.session_id}})["result"], json({{"success", true}}));
  if (Clock::now() - first_leave >= std::chrono::seconds(3)) {
    GTEST_SKIP() << "the machine took the whole delay to come back to the session";
  }
  whole_document(idle.browser.next(), idle.session_id);
  const auto last_leave = Clock::now();
  EXPECT_EQ(idle.browser.call_past_patches("session.unsubscribe", {{"session_id", idle.session_id}})["result"], json(nullptr));
  EXPECT_TRUE(eventually([&] { return process_ended(idle.pid); }));
  EXPECT_GE(Clock::now() - last_leave, std::chrono::seconds(3));
  EXPECT_EQ(fake_starts(idle.fakes.log).size(), 1u);
}

TEST(SessionFlow, CtrlCClosesEverySessionAndLeavesNoAgentRunning) {
  FakeAgents fakes;
  // Two sessions whose agents never answer their handshake.
  for (int i = 0; i < 2; ++i) {
    write_scenario(fakes.scratch.path / ("launching-" + std::to_string(i)) / "fake_scenario.json",
                   json::array({{{"hang", true}}}));
  }
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  Browser browser(port);
  for (int i = 0; i < 2; ++i) {
    browser.send("create_session",
                 {{"agent_id", "codex"}, {"cwd", (fakes.scratch.path / ("launching-" + std::to_string(i))).string()}});
  }
  int created = 0;
  for (int i = 0; i < 8; ++i) {
    const std::string agent = i % 2 == 0 ? "codex" : "claude-code";
    // The Claude Code sessions created before configure meanwhile.
    json reply = browser.call_past_patches(
        "create_session", {{"agent_id", agent}, {"cwd", (fakes.scratch.path / ("open-" + std::to_string(i))).string()}});
    created += result_of(reply).contains("session_id");
  }
  EXPECT_EQ(created, 8);
  ASSERT_TRUE(eventually([&] { return fake_starts(fakes.log).size() == 10; }));

  server.interrupt();
  EXPECT_EQ(server.wait(), 0) << server.log();
  EXPECT_NE(server.log().find("Tidewharf is shutting down."), std::string::npos) << server.log();
  for (const json& start : fake_starts(fakes.log)) {
    EXPECT_TRUE(process_ended(start["pid"])) << start.dump();
  }
}

TEST(SessionFlow, BrowserThatLeavesWhileItsSessionStartsLeavesNothingRunning) {
  FakeAgents fakes;
  const fs::path work = fakes.scratch.path / "work";
  const fs::path go_on = fakes.scratch.path / "go-on";
  write_scenario(work / "fake_scenario.json",
                 json::array({{{"wait_for_file", go_on.string()}}, {{"serve", json::object()}}}));
  ServerProcess server({"--port", "0", "--debug"});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  {
    Browser browser(port);
    browser.send("create_session", {{"agent_id", "codex"}, {"cwd", work.string()}});
    ASSERT_TRUE(eventually([&] { return fakes.start_in(work).is_object(); }));
  }
  ASSERT_TRUE(server.wait_for_log("WebSocket disconnected."));
  std::ofstream(go_on) << "";
  const int pid = fakes.start_in(work)["pid"];
  EXPECT_TRUE(eventually([&] { return process_ended(pid); }));

  // Nothing of it is open.
  Browser other(port);
  json listing = result_of(other.call("get_sessions", json::object()));
  for (const json& entry : listing["sessions"]) EXPECT_FALSE(entry["open"].get<bool>()) << entry.dump();
}

TEST(SessionFlow, BrowserThatLeavesWhileItsAgentNeverAnswersEndsThatAgent) {
  FakeAgents fakes;
  const fs::path work = fakes.scratch.path / "work";
  write_scenario(work / "fake_scenario.json", json::array({{{"hang", true}}}));
  ServerProcess server({"--port", "0", "--debug"});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  {
    Browser browser(port);
    browser.send("create_session", {{"agent_id", "codex"}, {"cwd", work.string()}});
    ASSERT_TRUE(eventually([&] { return fakes.start_in(work).is_object(); }));
  }
  // The agent never answers its handshake: only the browser's leaving can
  // end the launch, and with it the agent.
  const int pid = fakes.start_in(work)["pid"];
  EXPECT_TRUE(eventually([&] { return process_ended(pid); }));

  Browser other(port);
  json listing = result_of(other.call("get_sessions", json::object()));
  for (const json& entry : listing["sessions"]) EXPECT_FALSE(entry["open"].get<bool>()) << entry.dump();
}

TEST(SessionFlow, ClosingASessionWhoseAgentNeverAnswersEndsThatAgentAndLetsItOpenAgain) {
  // Every agent hangs before its handshake.
  FakeAgents fakes(json::array({{{"hang", true}}}));
  ScopedLimits quick_close("idle_close_delay=50ms");
  testing_support::TestServer server;
  const std::string session_id = "codex/5d0c3a55-1f2b-4f2e-9a51-0c6e4f3b2a10";

  Browser browser(server.port());
  EXPECT_EQ(browser.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  whole_document(browser.next(), session_id);
  ASSERT_TRUE(eventually([&] { return fake_starts(fakes.log).size() == 1; }));
  const int first_pid = fake_starts(fakes.log)[0]["pid"];

  // The idle close ends the agent that is still launching...
  EXPECT_EQ(browser.call_past_patches("session.unsubscribe", {{"session_id", session_id}})["result"], json(nullptr));
  EXPECT_TRUE(eventually([&] { return process_ended(first_pid); }));
  // ...and completes, so the session opens again, with a new agent.
  EXPECT_EQ(browser.call_past_patches("session.subscribe", {{"session_id", session_id}})["result"],
            json({{"success", true}}));
  ASSERT_TRUE(eventually([&] { return fake_starts(fakes.log).size() == 2; }));
  EXPECT_NE(fake_starts(fakes.log)[1]["pid"], first_pid);
}

// The program's limit on each answer of an agent, shortened so that the tests
// see it pass at a start.
constexpr const char* kShortAnswerLimit = "agent_answer_timeout=1s";
const std::string kStartTimedOut = "The agent did not answer within 1 second.";

TEST(SessionFlow, NewSessionWhoseAgentNeverAnswersItsStartFailsAndEndsThatAgent) {
  struct Case {
    std::string name;
    json scenario;
  };
  const std::vector<Case> cases = {
      {"handshake", json::array({{{"hang", true}}})},
      {"opening", json::array({{{"expect", {{"method", "initialize"}}}, {"program", true}}, {{"hang", true}}})},
  };
  FakeAgents fakes;
  fakes.environment.set(kLimitsVariable, kShortAnswerLimit);
  ServerProcess server({"--port", "0"});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  // The browser stays: only the limit can end the start.
  Browser browser(port);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = fakes.scratch.path / ("work-" + c.name);
    write_scenario(work / "fake_scenario.json", c.scenario);
    const int id = browser.send("create_session", {{"agent_id", "codex"}, {"cwd", work.string()}});
    ASSERT_TRUE(eventually([&] { return fakes.start_in(work).is_object(); }));
    ASSERT_TRUE(eventually([&] { return process_ended(fakes.start_in(work)["pid"]); }));
    const json reply = browser.next();
    EXPECT_EQ(reply.value("id", json()), id) << reply.dump();
    EXPECT_EQ(reply["error"], json({{"code", -32000}, {"message", kStartTimedOut}})) << reply.dump();
  }
  // Nothing of either start stayed open.
  json listing = result_of(browser.call("get_sessions", json::object()));
  for (const json& entry : listing["sessions"]) EXPECT_FALSE(entry["open"].get<bool>()) << entry.dump();
}

TEST(SessionFlow, OpenedSessionWhoseAgentNeverAnswersShowsWhyAndCanBeRelaunched) {
  FakeAgents fakes(json::array({{{"hang", true}}}));
  fakes.environment.set(kLimitsVariable, kShortAnswerLimit);
  ServerProcess server({"--port", "0"});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.log();
  const std::string conversation = "5d0c3a55-1f2b-4f2e-9a51-0c6e4f3b2a10";
  const std::string session_id = "codex/" + conversation;

  Browser browser(port);
  EXPECT_EQ(browser.call("session.subscribe", {{"session_id", session_id}})["result"], json({{"success", true}}));
  json document = whole_document(browser.next(), session_id);
  ASSERT_TRUE(eventually([&] { return fake_starts(fakes.log).size() == 1; }));
  ASSERT_TRUE(eventually([&] { return process_ended(fake_starts(fakes.log)[0]["pid"]); }));
  ASSERT_TRUE(follow_until(browser, document, [](const json& d) { return d["can_relaunch"] == true; }));
  const json& error = document["threads"][conversation]["error"];
  ASSERT_TRUE(error.is_string()) << document.dump();
  EXPECT_NE(error.get<std::string>().find(kStartTimedOut), std::string::npos) << error;
}

}  // namespace
}  // namespace tidewharf::session_flow_test
