// What one agent message can make the server hold of file texts, through the
// real program: a small message that names one large file many times (a
// Codex turn diff after a thousand moves, a file-change approval, a run of
// Claude Code permission requests) puts at most the bound of one message,
// and of one turn, of file texts into the document; the changes past it are
// shown without their text.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "agent_messages/git_blob_id.hpp"
#include "runtime/limits.hpp"
#include "support/server_process.hpp"
#include "session_browser.hpp"

namespace tidewharf::agent_file_texts_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace testing_support;

constexpr const char* kThread = "codex-file-texts-thread";
// A large file, within the file text limit: lines of a hundred bytes.
constexpr std::size_t kFileBytes = 500'000;
// The server's bounds of the file texts of one message and of one turn.
constexpr std::size_t kMessageBound = program_limit("message_file_text_bytes");
constexpr std::size_t kTurnBound = program_limit("turn_file_text_bytes");

std::string large_text() {
  std::string text;
  for (std::size_t line = 0; text.size() < kFileBytes; ++line) {
    std::string row = "line " + std::to_string(line) + " ";
    row.resize(99, '.');
    text += row + "\n";
  }
  text.resize(kFileBytes);
  return text;
}

// A working directory in `scratch` that holds the file `name` of `text`.
fs::path work_holding(const TemporaryDirectory& scratch, const std::string& name, const std::string& text) {
  const fs::path work = scratch.path / "work";
  fs::create_directories(work);
  std::ofstream(work / name) << text;
  return work;
}

// The bytes of file texts the changes of a thread's messages hold, and how
// many changes hold a before-text.
struct HeldTexts {
  std::size_t bytes = 0;
  std::size_t before_texts = 0;
};

HeldTexts held_texts(const json& document, const std::string& thread) {
  HeldTexts held;
  for (const json& message : document["threads"][thread]["messages"]) {
    for (const json& change : message.value("changes", json::array())) {
      for (const char* key : {"before_text", "after_text", "patch"}) {
        if (change[key].is_string()) held.bytes += change[key].get_ref<const std::string&>().size();
      }
      if (change["before_text"].is_string()) ++held.before_texts;
    }
  }
  return held;
}

json codex_notification(const std::string& method, json params) {
  params["threadId"] = kThread;
  return {{"method", method}, {"params", std::move(params)}};
}

// `count` pure moves of f.txt onto itself: one short line of the agent each.
json moves(std::size_t count) {
  json changes = json::array();
  for (std::size_t k = 0; k < count; ++k) {
    changes.push_back({{"path", "f.txt"}, {"kind", {{"type", "update"}, {"move_path", "f.txt"}}}, {"diff", "Moved to: f.txt"}});
  }
  return changes;
}

// A Codex session in `work`, whose fake writes each batch of `later` once the
// test creates its file, with the browser that opened it.
struct CodexSession {
  CodexSession(const fs::path& work, const json& later)
      : fakes(json::array({{{"serve", {{"codex_thread_id", kThread}, {"later", later}}}}})),
        server({"--port", "0"}, fakes.scratch.path),
        browser(server.port()) {
    // Patches of any size reach it, so that a bound passed shows as such.
    browser.client.accept_any_size();
    opened = open_session(browser, "codex", work);
  }

  // Lets the fake write the batch that waits for `signal`, and follows the
  // document until `done` holds for it.
  template <class Done>
  bool go(const fs::path& signal, Done done) {
    std::ofstream(signal) << "";
    return follow_until(browser, opened.document, done);
  }

  FakeAgents fakes;
  ServerProcess server;
  Browser browser;
  OpenedSession opened;
};

// After a thousand moves of one file, each "turn/diff/updated" rebuilds the
// before-texts of what it may hold: a message's bound, then what is left of
// the turn's; the changes past them keep none.
TEST(AgentFileTexts, ACodexTurnDiffKeepsItsBeforeTextsWithinTheMessageAndTurnBounds) {
  TemporaryDirectory signals{"tidewharf-file-texts"};
  const std::string text = large_text();
  const fs::path work = work_holding(signals, "f.txt", text);
  const std::size_t per_message = kMessageBound / kFileBytes;
  const std::size_t per_turn = kTurnBound / kFileBytes;
  const std::size_t count = per_turn + 10;
  const std::string id = git_blob_id(text);
  const json diff = codex_notification(
      "turn/diff/updated",
      {{"turnId", "turn-1"}, {"diff", "diff --git a/f.txt b/f.txt\nindex " + id + ".." + id + " 100644\n"}});
  const std::size_t notifications = (per_turn + per_message - 1) / per_message;
  json later = json::array(
      {{{"wait_for_file", (signals.path / "turn").string()},
        {"send",
         {codex_notification("turn/started", {{"turn", {{"id", "turn-1"}, {"status", "inProgress"}}}}),
          codex_notification("item/completed", {{"turnId", "turn-1"},
                                                {"item",
                                                 {{"id", "fc1"},
                                                  {"type", "fileChange"},
                                                  {"status", "completed"},
                                                  {"changes", moves(count)}}}})}}}});
  for (std::size_t k = 0; k < notifications; ++k) {
    later.push_back({{"wait_for_file", (signals.path / ("diff-" + std::to_string(k))).string()}, {"send", {diff}}});
  }
  CodexSession session(work, later);
  ASSERT_TRUE(session.opened.document.is_object());
  json& document = session.opened.document;
  ASSERT_TRUE(session.go(signals.path / "turn", [&](const json& d) {
    return message_of(d, kThread, "fc1").value("completed", false);
  }));
  ASSERT_EQ(message_of(document, kThread, "fc1")["changes"].size(), count);

  std::size_t expected = 0;
  for (std::size_t k = 0; k < notifications; ++k) {
    SCOPED_TRACE("turn diff " + std::to_string(k));
    const std::size_t before = held_texts(document, kThread).before_texts;
    ASSERT_TRUE(session.go(signals.path / ("diff-" + std::to_string(k)),
                           [&](const json& d) { return held_texts(d, kThread).before_texts > before; }));
    expected = std::min(expected + per_message, per_turn);
    const HeldTexts held = held_texts(document, kThread);
    ASSERT_EQ(held.before_texts, expected);
    EXPECT_LE(held.bytes, std::min((k + 1) * kMessageBound, kTurnBound));
  }
  // The texts kept are the file as it was; the rest show the move alone.
  for (const json& change : message_of(document, kThread, "fc1")["changes"]) {
    if (change["before_text"].is_string()) {
      ASSERT_EQ(change["before_text"], text);
    } else {
      EXPECT_EQ(change["patch"], "");
      EXPECT_EQ(change["new_path"], "f.txt");
    }
  }
  EXPECT_EQ(held_texts(document, kThread).before_texts, per_turn);
}

// A file-change approval that names one large file many times shows the
// file's text on as many changes as one message may hold.
TEST(AgentFileTexts, ACodexApprovalReadsItsBeforeTextsWithinTheMessageBound) {
  TemporaryDirectory signals{"tidewharf-file-texts"};
  const fs::path work = work_holding(signals, "f.txt", large_text());
  const std::size_t per_message = kMessageBound / kFileBytes;
  const json later = json::array(
      {{{"wait_for_file", (signals.path / "go").string()},
        {"send",
         {codex_notification("turn/started", {{"turn", {{"id", "turn-1"}, {"status", "inProgress"}}}}),
          codex_notification("item/started",
                             {{"turnId", "turn-1"},
                              {"item", {{"id", "fc1"}, {"type", "fileChange"}, {"changes", moves(per_message * 3)}}}}),
          {{"id", 0},
           {"method", "item/fileChange/requestApproval"},
           {"params", {{"threadId", kThread}, {"turnId", "turn-1"}, {"itemId", "fc1"}}}}}}}});
  CodexSession session(work, later);
  ASSERT_TRUE(session.opened.document.is_object());
  json& document = session.opened.document;
  ASSERT_TRUE(session.go(signals.path / "go", [&](const json& d) {
    return message_of(d, kThread, "fc1").value("needs_approval", false);
  }));
  const HeldTexts held = held_texts(document, kThread);
  EXPECT_EQ(held.before_texts, per_message);
  EXPECT_LE(held.bytes, kMessageBound);
  EXPECT_EQ(message_of(document, kThread, "fc1")["changes"].size(), per_message * 3);
}

// Claude Code asks, again and again, to overwrite one large file: each
// request's preview holds the file's text and a diff of its size, and the
// previews of one turn stay within the turn's bound; the requests past it
// are shown as the agent described them.
TEST(AgentFileTexts, ClaudeCodePreviewsOfOneTurnStayWithinTheTurnBound) {
  TemporaryDirectory signals{"tidewharf-file-texts"};
  const fs::path work = work_holding(signals, "big.txt", large_text());
  const std::size_t requests = kTurnBound / kFileBytes;
  json scenario = claude_opening(json::array());
  scenario.push_back({{"wait_for_file", (signals.path / "go").string()}});
  for (std::size_t k = 0; k < requests; ++k) {
    const std::string n = std::to_string(k);
    scenario.push_back({{"send",
                         {{"type", "control_request"},
                          {"request_id", "req-" + n},
                          {"request",
                           {{"subtype", "can_use_tool"},
                            {"tool_name", "Write"},
                            {"tool_use_id", "toolu_" + n},
                            {"input", {{"file_path", "big.txt"}, {"content", "x\n"}}}}}}}});
  }
  scenario.push_back({{"serve", json::object()}});
  FakeAgents fakes(scenario);
  ServerProcess server({"--port", "0"}, fakes.scratch.path);
  Browser browser(server.port());
  browser.client.accept_any_size();
  OpenedSession s = open_session(browser, "claude-code", work);
  ASSERT_TRUE(s.document.is_object());
  std::ofstream(signals.path / "go") << "";
  auto asking = [&](const json& document) {
    std::size_t waiting = 0;
    for (const json& message : document["threads"][s.conversation]["messages"]) {
      waiting += message.value("needs_approval", false) ? 1 : 0;
    }
    return waiting;
  };
  ASSERT_TRUE(follow_until(browser, s.document, [&](const json& d) { return asking(d) == requests; }));
  // Each preview costs about twice the file: at most about half of the
  // requests have one, fewer when many are read side by side.
  const HeldTexts held = held_texts(s.document, s.conversation);
  EXPECT_LE(held.bytes, kTurnBound);
  EXPECT_GT(held.before_texts, 0u);
  EXPECT_LE(held.before_texts, kTurnBound / (2 * kFileBytes));
}

}  // namespace
}  // namespace tidewharf::agent_file_texts_test
