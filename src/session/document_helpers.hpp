#pragma once
// Small reads of documents and agent replies, used inside the element loops
// of the session core, the translation and the configuration. A key that is
// missing, or read from a value that is not an object, reads as null; "is
// true" holds only for the boolean true, and a text test only for a string
// equal byte for byte. None of these fail.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_patch/patch_operation.hpp"
#include "records/message.hpp"
#include "runtime/json_readers.hpp"
#include "session/permission_requests.hpp"

namespace tidewharf {

std::optional<std::string> read_message_id(const nlohmann::json& message);
bool is_text_message(const nlohmann::json& message);
// A "tool_result" content block of a Claude Code transcript.
bool is_tool_result(const nlohmann::json& block);
bool is_running(const nlohmann::json& message);
// A command descriptor named "model", "effort" or "approval".
bool is_setting_command(const nlohmann::json& descriptor);
std::optional<std::string> as_text(const nlohmann::json& value);

// (id, text) of a message whose text holds "![", copied.
std::optional<std::pair<std::string, std::string>> markdown_image_message(const nlohmann::json& message);
// markdown_image_message, limited to the message with `expected`'s id unless
// `expected` is null.
std::optional<std::pair<std::string, std::string>> same_message_as(const nlohmann::json& expected,
                                                                   const nlohmann::json& message);
bool message_with_id(std::string_view id, const nlohmann::json& message);
// The first element of `blocks` that is a "tool_result", or nullptr.
const nlohmann::json* first_tool_result(const nlohmann::json& blocks);

// The key's thread is `thread_id` when one is given, and when a turn is given
// `message_turns` maps the key to exactly that turn.
bool turn_entry_matches(const MessageKey& key, const std::optional<std::string>& thread_id,
                        const std::optional<std::string>& turn_id,
                        const std::map<MessageKey, std::string>& message_turns);
// Each given id equals the key's corresponding id.
bool message_key_matches(const MessageKey& key, const std::optional<std::string>& thread_id,
                         const std::optional<std::string>& message_id);

// `count` removes of <thread>/messages/0: applied in order they delete the
// thread's first `count` messages.
std::vector<PatchOperation> remove_leading_messages(std::string_view thread_pointer, std::size_t count);

// `value` is not `path` written as a JSON string. A path that is not UTF-8
// text has no JSON form, so every value is other than it.
bool is_other_path(const std::filesystem::path& path, const nlohmann::json& value);

}  // namespace tidewharf
