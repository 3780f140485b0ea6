/*
 * Pins the exact JSON text of message records and the patch operations worked out from a thread's
 * stored messages. The serialization tests fill typed records and compare whole dumps or single
 * values, so key names, nulls and number formats all count. The two tests for stopping tools share
 * one seven-message thread built as plain JSON and compare the operations returned for it, without
 * applying them. No test depends on state left by another.
 */
#include <gtest/gtest.h>

#include "records/message.hpp"
#include "agent_messages/pretty_json.hpp"
#include "agent_messages/thread_messages.hpp"

namespace tidewharf::message_records_test {
namespace {

using json = nlohmann::json;

// An unset text is written as null, but an unset sent leaves its key out until it is given a
// value. The keys come out in alphabetical order because nlohmann::json keeps objects sorted.
TEST(MessageRecords, TextMessageKeys) {
  Message message{"m1", Role::Assistant, std::nullopt, TextMessage{}};
  EXPECT_EQ(serialize_message(message).dump(),
            R"({"id":"m1","images":[],"role":"assistant","text":null,"type":"text"})");
  message.sent = true;
  std::get<TextMessage>(message.content).text = "hi";
  EXPECT_EQ(serialize_message(message).dump(),
            R"({"id":"m1","images":[],"role":"assistant","sent":true,"text":"hi","type":"text"})");
}

TEST(MessageRecords, ToolMessageWritesEveryKeyWithNullsForAbsentValues) {
  ToolMessage tool;
  // A name outside the known kinds is written as an object, here {"other":""}, even when it is
  // empty; a known kind becomes a plain string such as "patch".
  tool.name = ToolName::other("");
  Message message{"call", Role::Assistant, std::nullopt, std::move(tool)};
  EXPECT_EQ(serialize_message(message).dump(),
            R"({"cancelled":false,"changes":[],"command":null,"completed":false,"detail":null,)"
            R"("duration_ms":null,"error":null,"exit_code":null,"failed":false,"file_path":null,)"
            R"("id":"call","name":{"other":""},"needs_approval":false,"output":null,"reason":null,)"
            R"("rejected":false,"role":"assistant","running":false,"signal":null,"type":"tool"})");
}

TEST(MessageRecords, ToolMessageWithValuesAndFileChanges) {
  ToolMessage tool;
  tool.name = ToolName::Kind::Patch;
  tool.flags = ToolFlags::of(ToolStatus::Failed);
  tool.exit_code = -2;
  // The largest unsigned 64-bit value. A detour through a signed integer or a double would change
  // its digits.
  tool.duration_ms = 18446744073709551615ull;
  FileChange change;
  change.path = "a.txt";
  change.patch = "@@ -1 +1 @@\n-a\n+b\n";
  change.created = true;
  tool.changes.push_back(std::move(change));
  json value = message_to_value(Message{"m", Role::Assistant, std::nullopt, std::move(tool)});
  EXPECT_EQ(value["name"], "patch");
  EXPECT_EQ(value["failed"], true);
  EXPECT_EQ(value["running"], false);
  // Comparing the dumped text also catches a change of number type: -2.0 would equal -2 as a JSON
  // value but not as text.
  EXPECT_EQ(value["exit_code"].dump(), "-2");
  EXPECT_EQ(value["duration_ms"].dump(), "18446744073709551615");
  EXPECT_EQ(value["changes"].dump(),
            R"([{"after_text":null,"before_text":null,"created":true,"deleted":false,"fragment":false,)"
            R"("new_path":null,"patch":"@@ -1 +1 @@\n-a\n+b\n","path":"a.txt"}])");
}

// Tools m2 and m5 are the two that count as running. Index and id agree, so an operation's path
// shows which message it came from.
json thread_messages() {
  json messages = json::array();
  for (int i = 0; i < 7; ++i) {
    messages.push_back({{"id", "m" + std::to_string(i)}, {"type", "tool"}, {"running", i == 2 || i == 5}});
  }
  messages[3] = {{"id", "m3"}, {"type", "text"}, {"text", "x"}};
  // Text instead of a boolean: it must not count as running.
  messages[4]["running"] = "true";
  return messages;
}

// Two running tools times six flags make 12 operations, indexes 0 to 5 for message 2 and 6 to 11
// for message 5. Every flag is written, and cancelled, at i % 6 == 4, is the one set to true.
TEST(MessageRecords, CancelRunningToolsCoversEachRunningToolInOrder) {
  auto operations = cancel_running_tools("/threads/t", thread_messages());
  ASSERT_EQ(operations.size(), 12u);
  const char* flags[] = {"needs_approval", "running", "completed", "rejected", "cancelled", "failed"};
  for (std::size_t i = 0; i < 12; ++i) {
    std::string expected_path = std::string("/threads/t/messages/") + (i < 6 ? "2/" : "5/") + flags[i % 6];
    EXPECT_EQ(operations[i], replace_op(expected_path, i % 6 == 4));
  }
  EXPECT_TRUE(cancel_running_tools("/threads/t", json::array({{{"running", false}}})).empty());
}

// Turns are looked up by thread and message id together. The id m2 also belongs to turn-2, but in
// another thread, so matching on the id alone would stop message 2 as well. Unlike cancelling,
// this writes just the running flag.
TEST(MessageRecords, StopTurnToolsTouchesOnlyTheTurnsToolsOfThatThread) {
  const std::map<MessageKey, std::string> turns = {
      {{"t", "m2"}, "turn-1"},
      {{"t", "m5"}, "turn-2"},
      {{"other", "m2"}, "turn-2"},
  };
  auto operations = stop_turn_tools("/threads/t", thread_messages(), "t", "turn-2", turns);
  ASSERT_EQ(operations.size(), 1u);
  EXPECT_EQ(operations[0], replace_op("/threads/t/messages/5/running", false));
  EXPECT_TRUE(stop_turn_tools("/threads/t", thread_messages(), "t", "turn-3", turns).empty());
}

TEST(MessageRecords, NonCompactToolsAndTexts) {
  EXPECT_TRUE(is_non_compact_tool(json{{"type", "tool"}, {"name", "read"}}));
  // An unknown tool that happens to be called compact is an object, not the plain string, so it
  // still counts as non-compact.
  EXPECT_TRUE(is_non_compact_tool(json{{"type", "tool"}, {"name", {{"other", "compact"}}}}));
  EXPECT_FALSE(is_non_compact_tool(json{{"type", "tool"}, {"name", "compact"}}));
  EXPECT_FALSE(is_non_compact_tool(json{{"type", "text"}}));
  EXPECT_EQ(collect_texts(json::parse(R"([{"text":"a"},{"type":"image"},{"text":"b"}])")),
            (std::vector<std::string>{"a", "b"}));
}

TEST(MessageRecords, PrettyJson) {
  EXPECT_EQ(*to_pretty_json(json{{"b", json::array()}, {"a", json::object()}}), "{\n  \"a\": {},\n  \"b\": []\n}");
  EXPECT_EQ(*to_pretty_json(json{{"k", {1, "x"}}}), "{\n  \"k\": [\n    1,\n    \"x\"\n  ]\n}");
  EXPECT_EQ(*to_pretty_json(json(42)), "42");
  EXPECT_EQ(*to_pretty_json(json("q")), "\"q\"");
  EXPECT_EQ(*to_pretty_json(json(nullptr)), "null");
  // The byte 0xFF cannot occur in UTF-8, so nlohmann::json refuses to dump it; the failure must
  // come back as an error value, not an exception.
  auto bad = to_pretty_json(json(std::string("\xFF")));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "Could not write the value as JSON text.");
}

}  // namespace
}  // namespace tidewharf::message_records_test
