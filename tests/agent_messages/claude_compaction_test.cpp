#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_messages/claude_compactions.hpp"
#include "agent_messages/claude_turn.hpp"
#include "agent_messages/translation_fixture.hpp"
#include "session/queue_entry.hpp"

namespace tidewharf::claude_compaction_test {
namespace {

using nlohmann::json;
using namespace testing_support;

class ClaudeCompaction : public TranslationTest {
 protected:
  void SetUp() override { open_session(); }
};

bool is_compact_card(const json& message) { return message.value("name", json()) == "compact"; }

// Each compaction as Claude Code streams it ends as one card in the place
// where it began, holding the summary as its output; the summary is no
// message of its own, and the rest of the stream shows as before.
TEST_F(ClaudeCompaction, ARecordedCompactionIsOneCardHoldingItsSummary) {
  for (const RecordedCompaction& recorded :
       {claude_compact_command(kConversation), claude_full_context_compaction(kConversation)}) {
    SCOPED_TRACE(recorded.name);
    open_session();
    const json before = json::array({text_message("23362050-eb70-4989-b6a9-3b94b5b0fad3", "user", "hello before compaction"),
                                     text_message("169b4a3f-da0c-408e-8271-e0aa6baa3cb7", "assistant",
                                                  "Fake answer: hello before compaction")});
    ASSERT_TRUE(publish_patch(*session, {replace_op(thread() + "/messages", before)}).ok());
    browsers.at(0).patches();

    std::size_t cards_added = 0;
    for (const json& record : recorded.stream) {
      for (const json& patch : patches_of(record)) {
        for (const json& operation : patch) {
          if (operation["op"] == "add" && is_compact_card(operation.value("value", json()))) ++cards_added;
        }
      }
    }
    EXPECT_EQ(cards_added, 1u);
    ASSERT_EQ(messages().size(), 5u) << messages().dump(1);
    const json& card = messages()[2];
    EXPECT_EQ(card["id"], recorded.card_id);
    EXPECT_EQ(card["name"], "compact");
    EXPECT_EQ(card["completed"], true);
    EXPECT_EQ(card["running"], false);
    EXPECT_EQ(card["error"], nullptr);
    EXPECT_EQ(card["duration_ms"], recorded.duration_ms);
    EXPECT_EQ(card["output"], kCompactSummary);
    for (std::size_t i = 3; i < messages().size(); ++i) {
      EXPECT_FALSE(is_compact_card(messages()[i])) << messages()[i].dump();
      EXPECT_NE(messages()[i]["text"], kCompactSummary);
    }
    EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session->agent_state));
    EXPECT_EQ(main_thread()["error"], nullptr);
  }
}

// The prompt "/compact" leaves the queue when Claude Code echoes it, after
// the summary, and the card keeps its summary through the echo.
TEST_F(ClaudeCompaction, TheEchoOfCompactLeavesTheQueueAndTheCard) {
  const RecordedCompaction recorded = claude_compact_command(kConversation);
  const std::string prompt_id = "93e10811-b3c9-4bf9-a962-092f4aba20fc";
  json entry = message_to_value(make_queue_entry(prompt_id, "/compact", {}));
  entry["sent"] = true;
  ASSERT_TRUE(publish_patch(*session, {add_op("/queue/-", entry)}).ok());
  session->pending_operations[4] = pending::Prompt{{prompt_id}};
  for (const json& record : recorded.stream) ASSERT_FALSE(handle(record).is_error) << record.dump();
  EXPECT_EQ(session->document["queue"], json::array());
  EXPECT_TRUE(session->pending_operations.empty());
  ASSERT_EQ(messages().size(), 3u) << messages().dump(1);
  EXPECT_EQ(messages()[0]["output"], kCompactSummary);
  EXPECT_EQ(messages()[2]["id"], prompt_id);
}

}  // namespace
}  // namespace tidewharf::claude_compaction_test
