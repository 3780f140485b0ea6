// Stopping and resuming a Claude Code turn through the real program: the
// interrupt the agent reads, the document a browser sees before and after,
// and every control that the session's state turns into nothing.

#include <gtest/gtest.h>

#include <fstream>

#include "claude_over_the_wire.hpp"

namespace tidewharf::claude_stop_resume_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// The state rules a browser can reach: in each state, the controls that
// must change nothing and send nothing. The scenario's strict order of what
// the agent reads catches anything sent by mistake.
struct QuietControl {
  std::string method;
  json params;
};

TEST_F(ClaudeOverTheWire, StopInterruptsTheTurnAndResumeTakesItUpAgain) {
  TemporaryDirectory signals{"tidewharf-stop"};
  const fs::path end_first_turn = signals.path / "end-first-turn";
  json scenario = claude_opening(json::array({{{"value", "default"}}}));
  for (const json& step : std::vector<json>{
           {{"expect", {{"type", "user"}}}},
           // Stopped before Claude Code took the prompt in: no echo.
           {{"expect", {{"type", "control_request"}, {"request", {{"subtype", "interrupt"}}}}},
            {"result", json::object()}},
           {{"wait_for_file", end_first_turn.string()}},
           claude_ends_answer(true),
           // Resumed: the same prompt again, taken in this time, then stopped.
           {{"expect", {{"type", "user"}}}},
           claude_echoes("Build it"),
           {{"expect", {{"type", "control_request"}, {"request", {{"subtype", "interrupt"}}}}},
            {"result", json::object()}},
           claude_ends_answer(true),
           // Resumed with nothing queued: the session asks to go on.
           {{"expect", {{"type", "user"}}}},
           claude_echoes("Continue"),
           claude_says({{"type", "assistant"},
                        {"uuid", "answer-1"},
                        {"message", {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "Done."}}}}}}}),
           claude_ends_answer(false),
           {{"serve", json::object()}}}) {
    scenario.push_back(step);
  }
  open(scenario);
  ASSERT_FALSE(HasFatalFailure());
  const std::string& conversation = session.conversation;

  const std::vector<QuietControl> idle_rules = {
      {"session.stop", json::object()},
      {"session.stop", {{"thread_id", "no-such-thread"}}},
      {"session.resume", json::object()},
      {"session.mark_read", json::object()},
      {"session.relaunch", json::object()},
  };
  for (const QuietControl& rule : idle_rules) {
    SCOPED_TRACE("idle: " + rule.method + " " + rule.params.dump());
    EXPECT_EQ(result_of(control(rule.method, rule.params)), nullptr);
    expect_no_patch(rule.method);
  }
  EXPECT_EQ(session.document["can_continue"], false);

  // A running turn.
  queue("Build it");
  ASSERT_TRUE(follow([](const json& d) {
    return d["queue"].size() == 1 && d["queue"][0]["sent"] == true &&
           d["threads"][d["main_thread_id"].get<std::string>()]["can_stop"] == true;
  }));
  const std::string entry_id = session.document["queue"][0]["id"];
  EXPECT_EQ(main_thread()["is_active"], true);
  const std::vector<QuietControl> running_rules = {
      {"session.resume", json::object()},
      {"session.relaunch", json::object()},
      {"session.stop", {{"thread_id", "no-such-thread"}}},
  };
  for (const QuietControl& rule : running_rules) {
    SCOPED_TRACE("running: " + rule.method + " " + rule.params.dump());
    EXPECT_EQ(result_of(control(rule.method, rule.params)), nullptr);
    expect_no_patch(rule.method);
  }

  // Stop: the turn is stopping until Claude Code ends it.
  EXPECT_EQ(result_of(control("session.stop")), nullptr);
  ASSERT_TRUE(follow([&](const json& d) { return d["threads"][conversation]["is_stopping"] == true; }));
  EXPECT_EQ(main_thread()["can_stop"], false);
  EXPECT_EQ(main_thread()["is_active"], true);
  ASSERT_TRUE(eventually([&] { return read_by_agent().size() == 2; }));
  // A second stop while stopping sends nothing more.
  EXPECT_EQ(result_of(control("session.stop")), nullptr);
  expect_no_patch("second stop");

  std::ofstream(end_first_turn) << "";
  ASSERT_TRUE(follow([&](const json& d) { return d["can_continue"] == true; }));
  EXPECT_EQ(main_thread()["is_stopping"], false);
  EXPECT_EQ(main_thread()["is_active"], false);
  EXPECT_EQ(main_thread()["can_stop"], false);
  EXPECT_EQ(main_thread()["error"], nullptr);
  // The prompt never reached the conversation: it waits, sent, to go again.
  ASSERT_EQ(session.document["queue"].size(), 1u);
  EXPECT_EQ(session.document["queue"][0]["id"], entry_id);
  EXPECT_EQ(session.document["queue"][0]["sent"], true);
  EXPECT_EQ(main_thread()["messages"], json::array());

  // Resume sends the queue again from its head.
  EXPECT_EQ(result_of(control("session.resume")), nullptr);
  ASSERT_TRUE(follow([](const json& d) { return d["queue"].size() == 1 && d["queue"][0]["sent"] == false; }));
  ASSERT_TRUE(follow([&](const json& d) {
    return d["queue"].empty() && d["threads"][conversation]["can_stop"] == true;
  }));
  ASSERT_EQ(main_thread()["messages"].size(), 1u);
  EXPECT_EQ(main_thread()["messages"][0]["id"], entry_id);
  EXPECT_EQ(main_thread()["messages"][0]["text"], "Build it");

  // Stopped through the main thread's id, after the prompt was taken in.
  EXPECT_EQ(result_of(control("session.stop", {{"thread_id", conversation}})), nullptr);
  ASSERT_TRUE(follow([&](const json& d) {
    return d["can_continue"] == true && d["threads"][conversation]["is_stopping"] == false;
  }));
  EXPECT_EQ(session.document["queue"], json::array());

  // Resume with nothing queued asks Claude Code to go on.
  EXPECT_EQ(result_of(control("session.resume")), nullptr);
  ASSERT_TRUE(follow([&](const json& d) {
    const json& messages = d["threads"][conversation]["messages"];
    return d["can_continue"] == false && d["threads"][conversation]["is_active"] == false && messages.size() == 3;
  }));
  EXPECT_EQ(main_thread()["messages"][1]["text"], "Continue");
  EXPECT_EQ(main_thread()["messages"][2]["text"], "Done.");
  EXPECT_EQ(main_thread()["error"], nullptr);
  EXPECT_EQ(session.document["unread"], true);

  // Mark-read clears the mark once.
  EXPECT_EQ(result_of(control("session.mark_read")), nullptr);
  ASSERT_TRUE(follow([](const json& d) { return d["unread"] == false; }));
  EXPECT_EQ(result_of(control("session.mark_read")), nullptr);
  expect_no_patch("second mark-read");

  // What Claude Code read after its opening, exactly: two prompts (the
  // first sent twice with the same id), two interrupts, one "Continue".
  ASSERT_TRUE(eventually([&] { return read_by_agent().size() == 5; }));
  const std::vector<json> read = read_by_agent();
  ASSERT_EQ(read.size(), 5u);
  const json interrupt = {{"subtype", "interrupt"}};
  EXPECT_EQ(read[0]["type"], "user");
  EXPECT_EQ(read[0]["uuid"], entry_id);
  EXPECT_EQ(user_text(read[0]), "Build it");
  EXPECT_EQ(read[1]["type"], "control_request");
  EXPECT_EQ(read[1]["request"], interrupt);
  EXPECT_EQ(read[2], read[0]);
  EXPECT_EQ(read[3]["request"], interrupt);
  EXPECT_NE(read[3]["request_id"], read[1]["request_id"]);
  EXPECT_EQ(read[4]["type"], "user");
  EXPECT_EQ(user_text(read[4]), "Continue");
  EXPECT_EQ(fake_failures(), std::vector<json>{});
}

// Claude Code refusing the interrupt ends the agent with the reason shown,
// and the session can be started again.
TEST_F(ClaudeOverTheWire, ARefusedInterruptEndsTheAgent) {
  json scenario = claude_opening(json::array({{{"value", "default"}}}));
  scenario.push_back({{"expect", {{"type", "user"}}}});
  scenario.push_back({{"expect", {{"type", "control_request"}, {"request", {{"subtype", "interrupt"}}}}},
                      {"error", "No turn is running"}});
  scenario.push_back({{"serve", json::object()}});
  open(scenario);
  ASSERT_FALSE(HasFatalFailure());
  queue("Build it");
  ASSERT_TRUE(follow([&](const json& d) { return d["threads"][session.conversation]["can_stop"] == true; }));
  EXPECT_EQ(result_of(control("session.stop")), nullptr);
  ASSERT_TRUE(follow([](const json& d) { return d["can_relaunch"] == true; }));
  EXPECT_EQ(main_thread()["error"], "The agent process failed. Could not stop Claude Code. No turn is running");
  EXPECT_EQ(main_thread()["is_stopping"], false);
  EXPECT_EQ(main_thread()["can_stop"], false);
}

}  // namespace
}  // namespace tidewharf::claude_stop_resume_test
