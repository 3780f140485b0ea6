#include <gtest/gtest.h>

#include "agent_messages/claude_turn.hpp"
#include "agent_messages/translation_fixture.hpp"
#include "session/queue_entry.hpp"

namespace tidewharf::claude_stream_test {
namespace {

using nlohmann::json;
using namespace testing_support;

class ClaudeStream : public TranslationTest {
 protected:
  // The prompt of the turn, sent: its entry waits in the queue for the echo.
  void queue_sent_prompt() {
    json entry = message_to_value(make_queue_entry(kPromptId, "List the files", {}));
    entry["sent"] = true;
    ASSERT_TRUE(publish_patch(*session, {add_op("/queue/-", entry)}).ok());
    session->pending_operations[7] = pending::Prompt{{kPromptId}};
    browsers.at(0).patches();
  }
};

// The whole turn as each subscribed browser receives it: one list of
// operations per publication, in order.
TEST_F(ClaudeStream, OneTurnReachesEveryBrowserPatchForPatch) {
  open_session(Agent::ClaudeCode, 3);
  queue_sent_prompt();
  for (auto& browser : browsers) browser.patches();
  for (const auto& [message, expected] : claude_turn_stream(kConversation)) {
    AgentAnswer answer = handle(message);
    EXPECT_FALSE(answer.is_error) << answer.value.dump();
    for (auto& browser : browsers) EXPECT_EQ(browser.patches(), expected) << message.dump();
  }
  EXPECT_EQ(messages(), claude_turn_messages());
  EXPECT_EQ(session->document["queue"], json::array());
  EXPECT_TRUE(session->pending_operations.empty());
  EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session->agent_state));
  EXPECT_FALSE(session->last_turn_incomplete);
}

}  // namespace
}  // namespace tidewharf::claude_stream_test
