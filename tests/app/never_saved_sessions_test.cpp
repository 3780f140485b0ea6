// Sessions whose agent never saved their conversation, through the real
// program: the agents save a conversation only from its first prompt on, so
// a session that had none leaves nothing behind when the server restarts or
// the session idles out, and a browser that subscribes to it again finds
// nothing to open. The session says so plainly and sets never_saved (a page
// that knows the folder starts a new session there in its place); nothing
// is logged as a failure, no relaunch is offered or started, what waited in
// the queue stays there, and a message queued afterwards is refused, so that
// the page gives it back.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "session/agent_failure.hpp"
#include "support/server_process.hpp"
#include "session_browser.hpp"

namespace tidewharf::never_saved_sessions_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::Browser;
using testing_support::call_following;
using testing_support::FakeAgents;
using testing_support::fake_starts;
using testing_support::follow_until;
using testing_support::result_of;
using testing_support::ServerProcess;
using testing_support::whole_document;

const json& main_thread_of(const json& document) {
  return document["threads"][document["main_thread_id"].get<std::string>()];
}

std::size_t starts_of(const fs::path& log, const std::string& argument) {
  std::size_t count = 0;
  for (const json& start : fake_starts(log)) count += start.dump().find(argument) != std::string::npos;
  return count;
}

TEST(NeverSavedSessions, ReopeningOneShowsItPlainlyKeepsItsQueueAndRefusesWhatComesAfter) {
  const std::string claude_id = "4f3e2d1c-0b9a-4c8d-9e7f-6a5b4c3d2e1f";
  const std::string codex_id = "019a0b1c-2d3e-7f40-8a5b-6c7d8e9f0a1b";
  struct Case {
    std::string name;
    std::string session_id;
    // What the agent's store holds beside nothing of this session.
    std::function<void(const fs::path& scratch)> store;
    // The fakes started for the session, found by an argument of theirs.
    std::string started_with;
  };
  const std::vector<Case> cases = {
      // Claude Code keeps its conversations as files: nothing to launch.
      {"claude-code, nothing saved at all", "claude-code/" + claude_id, [](const fs::path&) {}, claude_id},
      {"claude-code, others saved",
       "claude-code/" + claude_id,
       [](const fs::path& scratch) {
         const fs::path other = scratch / "claude" / "projects" / "p" / "6a1f0c3e-2b4d-4e8f-9a7c-1d2e3f4a5b6c.jsonl";
         fs::create_directories(other.parent_path());
         std::ofstream(other) << json{{"type", "user"}, {"cwd", "/w"}}.dump() << "\n";
       },
       claude_id},
      // Codex is asked, and answers as the real program does.
      {"codex", "codex/" + codex_id, [](const fs::path&) {}, "app-server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgents fakes;
    const fs::path answer = fakes.scratch.path / "answer";
    testing_support::write_scenario(
        fakes.scratch.path / "scenario.json",
        json::array({{{"serve",
                       {{"replies",
                         {{"thread/resume",
                           {{"error", {{"code", -32600}, {"message", "no rollout found for thread id " + codex_id}}},
                            {"wait_for_file", answer.string()}}}}}}}}}));
    c.store(fakes.scratch.path);
    ServerProcess server({"--port", "0"}, fakes.scratch.path);
    ASSERT_NE(server.port(), 0) << server.log();
    Browser browser(server.port());

    ASSERT_EQ(result_of(browser.call("session.subscribe", {{"session_id", c.session_id}})), json({{"success", true}}));
    json document = whole_document(browser.next(), c.session_id);
    ASSERT_TRUE(document.is_object());
    // A prompt typed while the session still opens waits in the queue.
    const bool codex = c.session_id.starts_with("codex/");
    if (codex) {
      const json queued = call_following(browser, document, "session.queue_message",
                                          {{"session_id", c.session_id}, {"text", "early"}});
      EXPECT_EQ(result_of(queued), json({{"success", true}})) << queued.dump();
      std::ofstream(answer) << "";
    }
    ASSERT_TRUE(follow_until(browser, document, [](const json& d) { return d["never_saved"] == true; })) << server.log();
    ASSERT_TRUE(follow_until(browser, document, [](const json& d) { return d["is_loading"] == false; }));
    EXPECT_EQ(main_thread_of(document)["error"], std::string(kNeverSavedText));
    EXPECT_EQ(main_thread_of(document)["is_loading"], false);
    EXPECT_EQ(document["can_relaunch"], false);
    EXPECT_EQ(document["can_continue"], false);
    if (codex) {
      ASSERT_EQ(document["queue"].size(), 1u) << document.dump();
      EXPECT_EQ(document["queue"][0]["text"], "early");
      EXPECT_EQ(document["queue"][0]["sent"], false);
    }

    const json refused = browser.call("session.queue_message", {{"session_id", c.session_id}, {"text", "later"}});
    EXPECT_EQ(refused.value("error", json()), json({{"code", -32000}, {"message", kNeverSavedText}})) << refused.dump();
    const std::size_t started = starts_of(fakes.log, c.started_with);
    EXPECT_EQ(browser.call("session.relaunch", {{"session_id", c.session_id}})["result"], json(nullptr));
    // Whatever the relaunch might have started would have been asked for by now.
    EXPECT_TRUE(result_of(browser.call("get_cwd", json::object())).is_string());
    EXPECT_EQ(starts_of(fakes.log, c.started_with), started);
    EXPECT_EQ(started, codex ? 1u : 0u);

    server.interrupt();
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(server.log().find("Agent process communication failed."), std::string::npos) << server.log();
  }
}

}  // namespace
}  // namespace tidewharf::never_saved_sessions_test
