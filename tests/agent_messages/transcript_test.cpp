#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "agent/claude_store_fixture.hpp"
#include "agent_messages/claude_compactions.hpp"
#include "agent_messages/claude_transcript_translation.hpp"
#include "agent_messages/claude_turn.hpp"
#include "agent_messages/translation_fixture.hpp"
#include "runtime/base64.hpp"
#include "support/same_text.hpp"
#include "support/temporary_directory.hpp"

namespace tidewharf::transcript_test {
namespace {

using nlohmann::json;
using namespace testing_support;

class ClaudeTranscript : public ClaudeStoreTest, public TranslationHarness {};

// A resumed conversation must look the way it looked live: the saved records
// go through the same conversion as the stream.
TEST_F(ClaudeTranscript, ALoadedTurnShowsTheMessagesOfTheLiveTurn) {
  const auto records = claude_turn_records(kConversation);
  std::vector<json> saved;
  for (json record : records) {
    record.erase("session_id");
    record["sessionId"] = kConversation;
    record["cwd"] = "/w";
    saved.push_back(std::move(record));
  }
  write_transcript(project("-w") / (std::string(kConversation) + ".jsonl"), saved);

  open_session();
  ASSERT_FALSE(handle(records[0]).is_error);
  handle(stream_event(kConversation, {{"type", "message_start"}}));
  handle(stream_event(kConversation, {{"type", "content_block_start"}, {"content_block", {{"type", "text"}, {"text", "Here "}}}},
                      kStreamId));
  handle(stream_event(kConversation, {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "are"}}}}));
  handle(stream_event(kConversation, {{"type", "content_block_stop"}}));
  for (std::size_t i = 1; i < records.size(); ++i) {
    AgentAnswer answer = handle(records[i]);
    ASSERT_FALSE(answer.is_error) << answer.value.dump();
  }
  handle({{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"session_id", kConversation}});
  const json live = messages();
  ASSERT_EQ(live.size(), 4u);

  auto outcome = run_async([]() -> Task<std::optional<Result<LoadedTranscript>>> {
    co_return co_await load_claude_transcript(Agent::ClaudeCode, kConversation, claude_transcript_translation());
  });
  ASSERT_TRUE(outcome);
  auto& loaded = *outcome;
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  EXPECT_EQ(json(loaded->messages), live);
  EXPECT_EQ(loaded->title, "List the files");
  EXPECT_EQ(loaded->context_tokens, 40u);
}

// The compaction that /compact asked for, opened again from the transcript
// Claude Code saved, shows the card it showed live, summary and duration
// included, and the records after the summary; what came before the
// compaction is no longer part of the conversation.
TEST_F(ClaudeTranscript, ALoadedCompactionShowsTheCardOfTheLiveOne) {
  write_transcript(project("-w") / (std::string(kConversation) + ".jsonl"),
                   claude_compact_command_transcript(kConversation));
  open_session();
  for (const json& record : claude_compact_command(kConversation).stream) {
    AgentAnswer answer = handle(record);
    ASSERT_FALSE(answer.is_error) << answer.value.dump();
  }
  const json live_card = messages()[0];
  ASSERT_EQ(live_card["name"], "compact") << messages().dump(1);

  auto outcome = run_async([]() -> Task<std::optional<Result<LoadedTranscript>>> {
    co_return co_await load_claude_transcript(Agent::ClaudeCode, kConversation, claude_transcript_translation());
  });
  ASSERT_TRUE(outcome);
  auto& loaded = *outcome;
  ASSERT_TRUE(loaded.ok()) << loaded.error().display();
  const json saved = json(loaded->messages);
  ASSERT_EQ(saved.size(), 3u) << saved.dump(1);
  EXPECT_EQ(saved[0], live_card);
  EXPECT_EQ(saved[1]["id"], "93e10811-b3c9-4bf9-a962-092f4aba20fc");
  EXPECT_EQ(saved[2]["text"], "<local-command-stdout>Compacted </local-command-stdout>");
  EXPECT_FALSE(loaded->context_tokens);
}

// A saved conversation's texts are embedded as it loads, all of them within
// the limit of the one thread they fill, as the live texts after them are:
// a text of its own for each reference no longer means a picture each.
TEST_F(ClaudeTranscript, ALoadedConversationGainsAtMostOneThreadsLimit) {
  TemporaryDirectory work{"tidewharf-saved-work"};
  const std::string bytes(9 * 1024 * 1024, 'b');
  std::ofstream(work.path / "big.png", std::ios::binary) << bytes;
  const std::string url = "data:image/png;base64," + encode_base64(bytes);
  std::vector<json> saved{{{"type", "user"}, {"uuid", "u1"}, {"parentUuid", nullptr}, {"cwd", work.path.string()},
                           {"sessionId", kConversation}, {"message", {{"role", "user"}, {"content", "Draw it"}}}}};
  for (const std::string id : {"a1", "a2", "a3"}) {
    saved.push_back({{"type", "assistant"}, {"uuid", id}, {"parentUuid", saved.back()["uuid"]},
                     {"message", {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", "![" + id + "](big.png)"}}}}}}});
  }
  write_transcript(project("p") / (std::string(kConversation) + ".jsonl"), saved);

  auto outcome = run_async([]() -> Task<std::optional<Result<LoadedTranscript>>> {
    co_return co_await load_claude_transcript(Agent::ClaudeCode, kConversation, claude_transcript_translation());
  });
  ASSERT_TRUE(outcome && outcome->ok());
  const std::vector<std::string> expected{"Draw it", "![a1](" + url + ")", "![a2](" + url + ")", "![a3](big.png)"};
  const auto& messages = (*outcome)->messages;
  ASSERT_EQ(messages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(same_text(messages[i].value("text", ""), expected[i])) << "message " << i;
  }
  EXPECT_EQ((*outcome)->embedded_image_bytes, 2 * url.size());
}

}  // namespace
}  // namespace tidewharf::transcript_test
