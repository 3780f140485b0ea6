#include <gtest/gtest.h>

#include "agent_messages/claude_turn.hpp"
#include "agent_messages/translation_fixture.hpp"
#include "session/queue_entry.hpp"

namespace tidewharf {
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

  json delta(const std::string& text) {
    return stream_event(kConversation, {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}});
  }
  json event(const std::string& type) { return stream_event(kConversation, {{"type", type}}); }
};

json op(const char* kind, const std::string& path, json value) {
  return {{"op", kind}, {"path", path}, {"value", std::move(value)}};
}

json text(const std::string& id, const std::string& role, const std::string& words) {
  return {{"id", id}, {"role", role}, {"type", "text"}, {"text", words}, {"images", json::array()}};
}

json command_tool(const std::string& id, bool done) {
  json tool{{"id", id}, {"role", "assistant"}, {"type", "tool"}, {"name", "command"}, {"command", "ls"},
            {"changes", json::array()}, {"needs_approval", false}, {"running", !done}, {"completed", done},
            {"rejected", false}, {"cancelled", false}, {"failed", false}, {"output", done ? json("a.txt\nb.txt") : json()}};
  for (const char* key : {"error", "reason", "file_path", "detail", "signal", "duration_ms", "exit_code"}) tool[key] = nullptr;
  return tool;
}

// The whole turn as each subscribed browser receives it: one list of
// operations per publication, in order.
TEST_F(ClaudeStream, OneTurnReachesEveryBrowserPatchForPatch) {
  open_session(Agent::ClaudeCode, 3);
  queue_sent_prompt();
  for (auto& browser : browsers) browser.patches();
  const auto records = claude_turn_records(kConversation);
  const std::string t = thread();
  const std::string answer_text_id = std::string(kAnswerId) + "/1";
  auto list = [](std::initializer_list<json> operations) { return json(operations); };

  const std::vector<std::pair<json, std::vector<json>>> steps = {
      {{{"type", "system"}, {"subtype", "init"}, {"session_id", kConversation}, {"model", "claude-x"}, {"cwd", "/w"}},
       {list({op("replace", t + "/model", "claude-x"), op("replace", t + "/cwd", "/w")})}},
      // The echo of the sent prompt names the conversation and leaves the queue.
      {records[0],
       {list({op("replace", "/title", "List the files"), op("add", t + "/messages/-", text(kPromptId, "user", "List the files"))}),
        list({{{"op", "remove"}, {"path", "/queue/0"}}})}},
      {{{"type", "system"}, {"subtype", "status"}, {"status", "requesting"}, {"session_id", kConversation}},
       {list({op("replace", t + "/is_thinking", true)})}},
      {stream_event(kConversation, {{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 10}}}}}}),
       {list({op("replace", t + "/context_tokens", 10)})}},
      {stream_event(kConversation, {{"type", "content_block_start"}, {"content_block", {{"type", "thinking"}, {"thinking", ""}}}}, "e1"), {}},
      {stream_event(kConversation, {{"type", "content_block_delta"}, {"delta", {{"type", "thinking_delta"}, {"thinking", "Look"}}}}), {}},
      {event("content_block_stop"), {}},
      {stream_event(kConversation, {{"type", "content_block_start"}, {"content_block", {{"type", "text"}, {"text", ""}}}}, kStreamId),
       {list({op("add", t + "/messages/-", text(kStreamId, "assistant", ""))})}},
      {delta("Here are "), {list({op("append", t + "/messages/1/text", "Here are "), op("replace", "/unread", true)})}},
      {delta(""), {}},
      {delta("the files."), {list({op("append", t + "/messages/1/text", "the files.")})}},
      {event("content_block_stop"), {}},
      // The whole record takes the streamed message's place; its command starts.
      {records[1],
       {list({op("replace", t + "/context_tokens", 512)}),
        list({op("replace", t + "/messages/1", text(answer_text_id, "assistant", "Here are the files."))}),
        list({op("replace", "/unread", true), op("add", t + "/messages/-", command_tool("toolu_1", false))})}},
      {event("message_stop"), {list({op("replace", t + "/is_thinking", false)})}},
      {records[2], {list({op("replace", "/unread", true), op("replace", t + "/messages/2", command_tool("toolu_1", true))})}},
      {records[3],
       {list({op("replace", t + "/context_tokens", 40)}),
        list({op("replace", "/unread", true), op("add", t + "/messages/-", text(kClosingId, "assistant", "Two files."))})}},
      {{{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"session_id", kConversation},
        {"modelUsage", {{"claude-x", {{"contextWindow", 200000}}}}}},
       {list({op("replace", t + "/error", nullptr), op("replace", t + "/context_limit", 200000)}),
        list({op("replace", t + "/is_active", false), op("replace", t + "/can_stop", false)})}},
  };
  for (const auto& [message, expected] : steps) {
    AgentAnswer answer = handle(message);
    EXPECT_FALSE(answer.is_error) << answer.value.dump();
    for (auto& browser : browsers) EXPECT_EQ(browser.patches(), expected) << message.dump();
  }
  EXPECT_EQ(messages(), json::array({text(kPromptId, "user", "List the files"),
                                     text(answer_text_id, "assistant", "Here are the files."), command_tool("toolu_1", true),
                                     text(kClosingId, "assistant", "Two files.")}));
  EXPECT_EQ(session->document["queue"], json::array());
  EXPECT_TRUE(session->pending_operations.empty());
  EXPECT_TRUE(std::holds_alternative<agent_state::Idle>(session->agent_state));
  EXPECT_FALSE(session->last_turn_incomplete);
}

}  // namespace
}  // namespace tidewharf
