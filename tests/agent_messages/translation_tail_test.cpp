#include <gtest/gtest.h>

#include "agent_messages/translation_fixture.hpp"
#include "agent_messages/translation_tail.hpp"
#include "session/queue_entry.hpp"

namespace tidewharf::translation_tail_test {
namespace {

using nlohmann::json;
using namespace testing_support;

// The tail's Codex inputs, as the Codex translation will leave them.
class CodexTail : public TranslationTest {
 protected:
  void SetUp() override {
    open_session(Agent::Codex);
    json queue = json::array();
    for (const char* id : {"q1", "q2", "q5"}) {
      // q5 is a compaction: it waits behind the running turn, so naming the
      // turn leaves it queued.
      json entry = message_to_value(make_queue_entry(id, std::string(id) == "q5" ? "/compact" : "x", {}));
      entry["sent"] = std::string(id) != "q5";
      queue.push_back(entry);
    }
    ASSERT_TRUE(publish_patch(*session, {replace_op("/queue", queue)}).ok());
    browsers.at(0).patches();
  }
};

TEST_F(CodexTail, AUserMessageItemTakesThePlaceOfItsQueuedEntryAndNamesTheTurn) {
  const json item_message{{"id", "item-1"}, {"role", "user"}, {"type", "text"}, {"text", "x"}, {"images", json::array()}};
  ASSERT_TRUE(publish_patch(*session, {add_op(thread() + "/messages/-", json{{"id", "q1"}, {"type", "text"}})}).ok());
  session->pending_operations[3] = pending::Prompt{{"q1", "q2"}};
  const json message{{"method", "item/started"}};
  TranslationContext context(*session, message, kConversation, true);
  context.pending_item = PendingItem{{{"type", "userMessage"}, {"clientId", "q1"}}, "turn-7"};
  context.upserts.push_back(item_message);

  ASSERT_TRUE(finish_translation(context).ok());
  EXPECT_EQ(messages(), json::array({item_message}));  // matched by its client id, replaced in place
  ASSERT_EQ(session->document["queue"].size(), 1u);
  EXPECT_EQ(session->document["queue"][0]["id"], "q5");
  EXPECT_TRUE(session->pending_operations.empty());
  const auto* running = std::get_if<agent_state::Running>(&session->agent_state);
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->turn_id, "turn-7");
}

TEST_F(CodexTail, ARefusedSettingsCommandAndAThreadError) {
  const json message{{"method", "error"}};
  TranslationContext context(*session, message, kConversation, true);
  context.refused_settings_entry = "q5";
  context.thread_error = "Codex could not change the model.";
  ASSERT_TRUE(finish_translation(context).ok());
  EXPECT_EQ(session->document["queue"].size(), 2u);
  EXPECT_EQ(main_thread()["error"], "Codex could not change the model.");
  // A turn that the agent never named cannot be waited for any longer.
  EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session->agent_state));

  // With a named turn the session keeps waiting for its end.
  open_session(Agent::Codex);
  session->agent_state = agent_state::Running{"turn-2"};
  TranslationContext named(*session, message, kConversation, true);
  named.thread_error = "Codex failed.";
  ASSERT_TRUE(finish_translation(named).ok());
  EXPECT_TRUE(std::holds_alternative<agent_state::Running>(session->agent_state));
}

}  // namespace
}  // namespace tidewharf::translation_tail_test
