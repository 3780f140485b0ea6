#pragma once
// One Claude Code turn as the stream carries it and as the transcript saves
// it: the user's prompt, thinking, streamed text, a command with its result
// and a closing text.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tidewharf::testing_support {

inline constexpr const char* kPromptId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline constexpr const char* kStreamId = "16fd2706-8baf-433b-82eb-8c7fada847da";
inline constexpr const char* kAnswerId = "886313e1-3b8a-5372-9b90-0c9aee199e5d";
inline constexpr const char* kResultId = "a8098c1a-f86e-11da-bd1a-00112444be1e";
inline constexpr const char* kClosingId = "6fa459ea-ee8a-3ca4-894e-db77e160355e";

// The records that both the stream and the transcript hold, in order.
inline std::vector<nlohmann::json> claude_turn_records(const std::string& conversation) {
  using nlohmann::json;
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

inline nlohmann::json stream_event(const std::string& conversation, nlohmann::json event,
                                   const std::string& uuid = "") {
  nlohmann::json object{{"type", "stream_event"}, {"session_id", conversation}, {"event", std::move(event)}};
  if (!uuid.empty()) object["uuid"] = uuid;
  return object;
}

}  // namespace tidewharf::testing_support
