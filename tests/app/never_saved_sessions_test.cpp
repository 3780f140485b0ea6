// Sessions whose agent holds nothing under their conversation id, through
// the real program. The agents save a conversation only from its first
// prompt on, so a session that had none leaves nothing behind when the
// server restarts or the session idles out. A browser that knows that (it
// made the session and saw no prompt of it) says so as it subscribes: the
// session then says plainly that it was never saved and sets never_saved (a
// page that knows the folder starts a new session there in its place);
// nothing is logged as a failure, no relaunch is offered or started, what
// waited in the queue stays there, and a message queued afterwards is
// refused, so that the page gives it back. Any other browser gets a session
// that names the folder its agent looked in, for its files may lie elsewhere
// for now: it keeps Relaunch and its queue, and resumes once they are back.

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

    ASSERT_EQ(result_of(browser.call("session.subscribe", {{"session_id", c.session_id}, {"held_messages", false}})),
              json({{"success", true}}));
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

// The texts of a main thread's messages, in order.
std::vector<std::string> message_texts(const json& document) {
  std::vector<std::string> texts;
  for (const json& message : main_thread_of(document)["messages"]) {
    texts.push_back(message["text"].is_string() ? message["text"].get<std::string>() : "");
  }
  return texts;
}

TEST(NeverSavedSessions, OneNotKnownUnpromptedNamesWhereItsAgentLookedAndResumesOnceItsFilesAreBack) {
  struct Case {
    std::string session_id;
    // What the subscriber adds: nothing, or a mark that is not a sure "no".
    json mark;
    // The folder that the session names, and how the text names its agent
    // and the variable that moves it.
    std::function<fs::path(const fs::path& scratch)> store;
    std::string owner;
    std::string variable;
    // Puts the conversation, its one prompt "before the move", where the
    // agent looks.
    std::function<void(const fs::path& scratch, const std::string& conversation, const fs::path& work)> bring_back;
  };
  const json plays = {{"prompt_plays", json::array({{{"delay_ms", 0}}})}};
  const std::vector<Case> cases = {
      {"claude-code/4f3e2d1c-0b9a-4c8d-9e7f-6a5b4c3d2e1f", json::object(),
       [](const fs::path& scratch) { return scratch / "claude" / "projects"; }, "Claude Code", "CLAUDE_CONFIG_DIR",
       [](const fs::path& scratch, const std::string& conversation, const fs::path& work) {
         const fs::path file = scratch / "claude" / "projects" / "p" / (conversation + ".jsonl");
         fs::create_directories(file.parent_path());
         const json prompt = {{"role", "user"}, {"content", "before the move"}};
         std::ofstream(file) << json{{"type", "user"}, {"uuid", "u1"}, {"sessionId", conversation},
                                     {"cwd", work.string()}, {"message", prompt}}
                                    .dump()
                             << "\n";
       }},
      {"codex/019a0b1c-2d3e-7f40-8a5b-6c7d8e9f0a1b", {{"held_messages", true}},
       [](const fs::path& scratch) { return scratch / "codex"; }, "Codex", "CODEX_HOME",
       // The fake plays Codex's store: its next start has the conversation.
       [&plays](const fs::path& scratch, const std::string& conversation, const fs::path&) {
         json options = plays;
         const json text = {{"type", "text"}, {"text", "before the move"}};
         const json item = {{"id", "m1"}, {"type", "userMessage"}, {"content", json::array({text})}};
         options["codex_history"] = {{conversation, {{{"turnId", "t1"}, {"item", item}}}}};
         testing_support::write_scenario(scratch / "scenario.json", json::array({{{"serve", options}}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session_id);
    json options = plays;
    const json nothing_saved = {{"code", -32600}, {"message", "no rollout found for thread id x"}};
    options["replies"] = {{"thread/resume", {{"error", nothing_saved}}}};
    FakeAgents fakes(json::array({{{"serve", options}}}));
    const fs::path store = c.store(fakes.scratch.path);
    fakes.environment.set("CODEX_HOME", (fakes.scratch.path / "codex").string());
    const fs::path work = fakes.scratch.path / "work";
    fs::create_directories(work);
    ServerProcess server({"--port", "0"}, fakes.scratch.path);
    ASSERT_NE(server.port(), 0) << server.log();
    Browser browser(server.port());

    json subscription = c.mark;
    subscription["session_id"] = c.session_id;
    ASSERT_EQ(result_of(browser.call("session.subscribe", subscription)), json({{"success", true}}));
    json document = whole_document(browser.next(), c.session_id);
    ASSERT_TRUE(follow_until(browser, document, [](const json& d) {
      return d["is_loading"] == false && main_thread_of(d)["error"].is_string();
    })) << server.log();
    EXPECT_EQ(main_thread_of(document)["error"],
              "The saved conversation was not found in " + store.string() + ", where " + c.owner +
                  " keeps its conversations in this server's environment (" + c.variable +
                  "). If it was saved under another folder, or its files were moved away, relaunch the session once "
                  "they are back.");
    EXPECT_EQ(document["never_saved"], false);
    EXPECT_EQ(document["can_relaunch"], true);

    // What is typed meanwhile waits for the agent.
    const json queued =
        call_following(browser, document, "session.queue_message", {{"session_id", c.session_id}, {"text", "later"}});
    EXPECT_EQ(result_of(queued), json({{"success", true}})) << queued.dump();
    ASSERT_EQ(document["queue"].size(), 1u) << document.dump();
    EXPECT_EQ(document["queue"][0]["sent"], false);

    const std::string conversation = c.session_id.substr(c.session_id.find('/') + 1);
    c.bring_back(fakes.scratch.path, conversation, work);
    const json relaunched = call_following(browser, document, "session.relaunch", {{"session_id", c.session_id}});
    EXPECT_TRUE(relaunched.contains("result") && relaunched["result"].is_null()) << relaunched.dump();
    ASSERT_TRUE(follow_until(browser, document, [](const json& d) {
      return d["is_loading"] == false && d["queue"].empty() &&
             message_texts(d) == std::vector<std::string>{"before the move", "later"};
    })) << document.dump() << server.log();
    EXPECT_EQ(main_thread_of(document)["error"], json());

    server.interrupt();
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(server.log().find("Agent process communication failed."), std::string::npos) << server.log();
  }
}

}  // namespace
}  // namespace tidewharf::never_saved_sessions_test
