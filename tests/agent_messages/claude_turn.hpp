/*
 * Builds the same turn in three forms that have to agree: the saved records, the stream steps with
 * their expected patches, and the messages left at the end. The stream reuses the records and puts
 * the start, status and partial events around them, so a changed record also needs its patches and
 * the final messages changed. The steps build on each other: their message indexes and context
 * counts hold only when they are played in order on one session whose thread starts without
 * messages.
 */
#pragma once
// One Claude Code turn as the stream carries it and as the transcript saves
// it: the user's prompt, thinking, streamed text, a command with its result
// and a closing text. The stream comes with the patches every subscribed
// browser receives for each of its messages when the prompt waits, sent, at
// the head of the queue.

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tidewharf::testing_support {

inline constexpr const char* kPromptId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// The ID of the message while its text is streaming. It comes from the event that starts the text
// block and disappears when the whole record replaces that message.
inline constexpr const char* kStreamId = "16fd2706-8baf-433b-82eb-8c7fada847da";
inline constexpr const char* kAnswerId = "886313e1-3b8a-5372-9b90-0c9aee199e5d";
// Appears in no message of the thread, because a tool result is written into the card of its tool;
// here it only links the closing record to the one before.
inline constexpr const char* kResultId = "a8098c1a-f86e-11da-bd1a-00112444be1e";
inline constexpr const char* kClosingId = "6fa459ea-ee8a-3ca4-894e-db77e160355e";

// The records that both the stream and the transcript hold, in order.
inline std::vector<nlohmann::json> claude_turn_records(const std::string& conversation) {
  using nlohmann::json;
  // Each record names the one before it as its parent, starting from null. The thinking block
  // becomes no message, and the result's two text blocks become the lines "a.txt" and "b.txt" of
  // the command's output.
  return {
      {{"type", "user"}, {"uuid", kPromptId}, {"parentUuid", nullptr}, {"session_id", conversation},
       {"message", {{"role", "user"}, {"content", "List the files"}}}},
      {{"type", "assistant"}, {"uuid", kAnswerId}, {"parentUuid", kPromptId}, {"session_id", conversation},
       {"message",
        {{"role", "assistant"},
         {"usage", {{"input_tokens", 12}, {"cache_read_input_tokens", 500}}},
         {"content", json::array({{{"type", "thinking"}, {"thinking", "Look first."}},
                                  {{"type", "text"}, {"text", "Here are the files."}},
                                  {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "Bash"},
                                   {"input", {{"command", "ls"}}}}})}}}},
      {{"type", "user"}, {"uuid", kResultId}, {"parentUuid", kAnswerId}, {"session_id", conversation},
       {"message",
        {{"role", "user"},
         {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "toolu_1"},
                                   {"content", json::array({{{"type", "text"}, {"text", "a.txt"}},
                                                            {{"type", "text"}, {"text", "b.txt"}}})}}})}}}},
      {{"type", "assistant"}, {"uuid", kClosingId}, {"parentUuid", kResultId}, {"session_id", conversation},
       {"message",
        {{"role", "assistant"},
         {"usage", {{"input_tokens", 40}}},
         {"content", json::array({{{"type", "text"}, {"text", "Two files."}}})}}}},
  };
}

// The UUID is left out when empty rather than sent as an empty string, since a text block that
// starts with an empty one is refused.
inline nlohmann::json stream_event(const std::string& conversation, nlohmann::json event,
                                   const std::string& uuid = "") {
  nlohmann::json object{{"type", "stream_event"}, {"session_id", conversation}, {"event", std::move(event)}};
  if (!uuid.empty()) object["uuid"] = uuid;
  return object;
}

// Always writes a value, so it does not fit a removal; the one in the stream below is spelled out
// by hand.
inline nlohmann::json op(const char* kind, const std::string& path, nlohmann::json value) {
  return {{"op", kind}, {"path", path}, {"value", std::move(value)}};
}

inline nlohmann::json text_message(const std::string& id, const std::string& role, const std::string& words) {
  return {{"id", id}, {"role", role}, {"type", "text"}, {"text", words}, {"images", nlohmann::json::array()}};
}

// The command card in the two states the turn goes through: running with a null output, then
// completed with the joined file names. The other four state flags stay false in both.
inline nlohmann::json command_tool(const std::string& id, bool done) {
  nlohmann::json tool{{"id", id}, {"role", "assistant"}, {"type", "tool"}, {"name", "command"}, {"command", "ls"},
                      {"changes", nlohmann::json::array()}, {"needs_approval", false}, {"running", !done},
                      {"completed", done}, {"rejected", false}, {"cancelled", false}, {"failed", false},
                      {"output", done ? nlohmann::json("a.txt\nb.txt") : nlohmann::json()}};
  // Output and command are missing from this list because they were set above; adding them here
  // would wipe them.
  for (const char* key : {"error", "reason", "file_path", "detail", "signal", "duration_ms", "exit_code"}) {
    tool[key] = nullptr;
  }
  return tool;
}

// One stream message and the publications it causes: one list of
// operations per patch, in order.
struct TurnStep {
  nlohmann::json message;
  // Stays empty for a message that must publish nothing, such as thinking text or an empty chunk.
  std::vector<nlohmann::json> patches;
};

// The turn as the stream carries it, in conversation `conversation`.
inline std::vector<TurnStep> claude_turn_stream(const std::string& conversation) {
  using nlohmann::json;
  const auto records = claude_turn_records(conversation);
  const std::string t = "/threads/" + conversation;
  // The text is the second of the record's three blocks, so its message ID is the record's UUID
  // with the index 1 added. The closing record has a single block and keeps its plain UUID.
  const std::string answer_text_id = std::string(kAnswerId) + "/1";
  // Makes one patch, an array of operations even when there is only one.
  auto list = [](std::initializer_list<json> operations) { return json(operations); };
  // For events that consist of nothing but their type, such as the end of a block or of a message.
  auto event = [&](const std::string& type) { return stream_event(conversation, {{"type", type}}); };
  auto delta = [&](const std::string& words) {
    return stream_event(conversation,
                        {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", words}}}});
  };
  // The indexes follow from the order of the steps: the prompt is message 0, the streamed answer 1
  // and the command 2. The context count goes from 10 at the start of the message to 12 + 500 =
  // 512 with the whole record and to 40 with the closing one. The limit of 200000 is taken because
  // the result reports it under "claude-x", the model the first step set.
  return {
      {{{"type", "system"}, {"subtype", "init"}, {"session_id", conversation}, {"model", "claude-x"}, {"cwd", "/w"}},
       {list({op("replace", t + "/model", "claude-x"), op("replace", t + "/cwd", "/w")})}},
      // The echo of the sent prompt names the conversation and leaves the queue.
      {records[0],
       {list({op("replace", "/title", "List the files"),
              op("add", t + "/messages/-", text_message(kPromptId, "user", "List the files"))}),
        list({{{"op", "remove"}, {"path", "/queue/0"}}})}},
      {{{"type", "system"}, {"subtype", "status"}, {"status", "requesting"}, {"session_id", conversation}},
       {list({op("replace", t + "/is_thinking", true)})}},
      {stream_event(conversation, {{"type", "message_start"}, {"message", {{"usage", {{"input_tokens", 10}}}}}}),
       {list({op("replace", t + "/context_tokens", 10)})}},
      {stream_event(conversation,
                    {{"type", "content_block_start"}, {"content_block", {{"type", "thinking"}, {"thinking", ""}}}}, "e1"),
       {}},
      {stream_event(conversation,
                    {{"type", "content_block_delta"}, {"delta", {{"type", "thinking_delta"}, {"thinking", "Look"}}}}),
       {}},
      {event("content_block_stop"), {}},
      {stream_event(conversation, {{"type", "content_block_start"}, {"content_block", {{"type", "text"}, {"text", ""}}}},
                    kStreamId),
       {list({op("add", t + "/messages/-", text_message(kStreamId, "assistant", ""))})}},
      {delta("Here are "), {list({op("append", t + "/messages/1/text", "Here are "), op("replace", "/unread", true)})}},
      {delta(""), {}},
      {delta("the files."), {list({op("append", t + "/messages/1/text", "the files.")})}},
      {event("content_block_stop"), {}},
      // The whole record takes the streamed message's place; its command starts.
      {records[1],
       {list({op("replace", t + "/context_tokens", 512)}),
        list({op("replace", t + "/messages/1", text_message(answer_text_id, "assistant", "Here are the files."))}),
        list({op("replace", "/unread", true), op("add", t + "/messages/-", command_tool("toolu_1", false))})}},
      {event("message_stop"), {list({op("replace", t + "/is_thinking", false)})}},
      {records[2],
       {list({op("replace", "/unread", true), op("replace", t + "/messages/2", command_tool("toolu_1", true))})}},
      {records[3],
       {list({op("replace", t + "/context_tokens", 40)}),
        list({op("replace", "/unread", true),
              op("add", t + "/messages/-", text_message(kClosingId, "assistant", "Two files."))})}},
      {{{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"session_id", conversation},
        {"modelUsage", {{"claude-x", {{"contextWindow", 200000}}}}}},
       {list({op("replace", t + "/error", nullptr), op("replace", t + "/context_limit", 200000)}),
        list({op("replace", t + "/is_active", false), op("replace", t + "/can_stop", false)})}},
  };
}

// The thread's messages once the turn has ended.
inline nlohmann::json claude_turn_messages() {
  // Four messages from four records, though not one each: the answer record gives both the text
  // and the command, and the result record only completes that command. The text carries the whole
  // record's ID, not the streamed one.
  return nlohmann::json::array({text_message(kPromptId, "user", "List the files"),
                                text_message(std::string(kAnswerId) + "/1", "assistant", "Here are the files."),
                                command_tool("toolu_1", true), text_message(kClosingId, "assistant", "Two files.")});
}

}  // namespace tidewharf::testing_support
