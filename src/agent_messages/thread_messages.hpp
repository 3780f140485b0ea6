#pragma once
// Operations over a thread's `messages` array that the translators share.
// They read the document and return operations; the caller publishes them.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_patch/patch_operation.hpp"
#include "records/message_key.hpp"

namespace tidewharf {

// For each message whose `running` is true, in order: six replaces at
// <thread>/messages/<i>/<flag> that leave only `cancelled` true.
std::vector<PatchOperation> cancel_running_tools(std::string_view thread_pointer, const nlohmann::json& messages);

// For each message whose `running` is true and which `message_turns` gives
// exactly `turn_id` for (`thread_id`, its id): one replace of `running` with
// false. The other flags stay as they are.
std::vector<PatchOperation> stop_turn_tools(std::string_view thread_pointer, const nlohmann::json& messages,
                                            const std::string& thread_id, std::string_view turn_id,
                                            const std::map<MessageKey, std::string>& message_turns);

// A tool message whose name is anything but "compact".
bool is_non_compact_tool(const nlohmann::json& message);

// The string `text` of each element in order; elements without one (an image
// in a tool result, say) carry no text and are skipped.
std::vector<std::string> collect_texts(const nlohmann::json& elements);

}  // namespace tidewharf
