// A long session through the server: turn after turn, its thread long since
// at its limit of messages. What the session keeps beside its document for
// each message (the record of its pictures' embedding, the turn that made
// it) must leave with the message, or a session grows with every turn.

#include <gtest/gtest.h>

#include <set>

#include "app/session_table.hpp"
#include "session/session.hpp"
#include "session_browser.hpp"
#include "support/received_patch.hpp"
#include "support/scoped_limits.hpp"
#include "test_server.hpp"

namespace tidewharf::long_session_test {
namespace {

using nlohmann::json;
using namespace testing_support;

constexpr std::size_t kThreadMessages = 4;
constexpr int kTurns = 24;

// Whether turn `turn` has ended in `document`: its prompt and the answer
// that follows it are the thread's last messages, and the thread is idle.
bool turn_ended(const json& document, const std::string& conversation, int turn) {
  const json& thread = document["threads"][conversation];
  const json& messages = thread["messages"];
  if (thread.value("is_active", true) || messages.size() < 2) return false;
  const json& prompt = messages[messages.size() - 2];
  const json& answer = messages[messages.size() - 1];
  return prompt.value("text", "") == "turn " + std::to_string(turn) && answer.value("role", "") == "assistant";
}

// The keys of the session's records of messages that its document no
// longer holds.
std::vector<std::string> departed_keys(const Session& session) {
  std::set<MessageKey> held;
  for (const auto& [thread_id, thread] : session.document["threads"].items()) {
    for (const json& message : thread["messages"]) held.emplace(thread_id, message.value("id", ""));
  }
  std::vector<std::string> departed;
  const auto check = [&](const char* record, const MessageKey& key) {
    if (!held.contains(key)) departed.push_back(std::string(record) + " " + key.first + "/" + key.second);
  };
  for (const auto& [key, record] : session.embedded_images.embedded) check("embedded", key);
  for (const auto& key : session.embedded_images.waiting) check("waiting", key);
  for (const auto& [key, turn] : session.message_turns) check("message_turns", key);
  return departed;
}

class LongSession : public ::testing::TestWithParam<std::string> {};

TEST_P(LongSession, KeepsNoRecordOfMessagesThatLeftItsThread) {
  const std::string agent = GetParam();
  ScopedLimits short_threads("thread_messages=" + std::to_string(kThreadMessages));
  FakeAgents fakes(json::array({{{"serve", {{"prompt_plays", json::array({{{"text_deltas", {{"count", 1}}}}})}}}}}));
  TestServer server;
  Browser browser(server.port());
  OpenedSession session = open_session(browser, agent, fakes.scratch.path / "work");
  ASSERT_FALSE(session.session_id.empty());

  for (int turn = 0; turn < kTurns; ++turn) {
    browser.send("session.queue_message",
                 {{"session_id", session.session_id}, {"text", "turn " + std::to_string(turn)}});
    ASSERT_TRUE(follow_until(
        browser, session.document,
        [&](const json& document) { return turn_ended(document, session.conversation, turn); },
        Replies::passed_over));
  }
  EXPECT_EQ(session.main_thread()["messages"].size(), kThreadMessages);

  std::vector<std::string> departed;
  std::size_t records = 0;
  server.on_server_thread([&] {
    auto found = find_session(session.session_id);
    if (!found) return;
    departed = departed_keys(**found);
    records = (*found)->embedded_images.embedded.size();
  });
  EXPECT_EQ(departed, std::vector<std::string>());
  // The thread's messages went through the embedding: the check above saw
  // records, not an empty map.
  EXPECT_GT(records, 0u);
}

INSTANTIATE_TEST_SUITE_P(Agents, LongSession, ::testing::Values("claude-code", "codex"),
                         [](const auto& info) { return info.param == "codex" ? "Codex" : "ClaudeCode"; });

}  // namespace
}  // namespace tidewharf::long_session_test
