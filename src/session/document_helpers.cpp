/*
 * Answers small questions about JSON messages, content blocks, message keys and paths, and builds
 * the patch that trims the front of a thread. The JSON helpers check a value's type before reading
 * it, so an unexpected type ends in false or an empty result. No state is kept between calls:
 * strings are handed back as copies, while first_tool_result hands back a pointer into its
 * argument, good only while that array lives unchanged.
 */
#include "session/document_helpers.hpp"

#include "runtime/utf8.hpp"

namespace tidewharf {

std::optional<std::string> read_message_id(const nlohmann::json& message) {
  return as_text(json_member(message, "id"));
}

bool is_text_message(const nlohmann::json& message) { return has_text(message, "type", "text"); }

bool is_tool_result(const nlohmann::json& block) { return has_text(block, "type", "tool_result"); }

bool is_running(const nlohmann::json& message) { return is_true(message, "running"); }

bool is_setting_command(const nlohmann::json& descriptor) {
  return has_text(descriptor, "name", "model") || has_text(descriptor, "name", "effort") ||
         has_text(descriptor, "name", "approval");
}

std::optional<std::string> as_text(const nlohmann::json& value) {
  // get<std::string>() throws on any other type, so a number such as 7 reads as none here.
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::pair<std::string, std::string>> markdown_image_message(const nlohmann::json& message) {
  const auto& id = json_member(message, "id");
  const auto& text = json_member(message, "text");
  if (!id.is_string() || !text.is_string()) return std::nullopt;
  // Borrowed by reference, so a text without an image is searched without being copied.
  const auto& body = text.get_ref<const std::string&>();
  if (body.find("![") == std::string::npos) return std::nullopt;
  return std::pair(id.get<std::string>(), body);
}

std::optional<std::pair<std::string, std::string>> same_message_as(const nlohmann::json& expected,
                                                                   const nlohmann::json& message) {
  // Two missing ids compare equal as null and pass here, but markdown_image_message then turns the
  // message down for having no string id.
  if (!expected.is_null() && json_member(message, "id") != json_member(expected, "id")) return std::nullopt;
  return markdown_image_message(message);
}

bool message_with_id(std::string_view id, const nlohmann::json& message) { return has_text(message, "id", id); }

const nlohmann::json* first_tool_result(const nlohmann::json& blocks) {
  // Iterating a JSON object would visit its member values, so anything but an array stops here.
  if (!blocks.is_array()) return nullptr;
  for (const auto& block : blocks) {
    if (is_tool_result(block)) return &block;
  }
  return nullptr;
}

bool turn_entry_matches(const MessageKey& key, const std::optional<std::string>& thread_id,
                        const std::optional<std::string>& turn_id,
                        const std::map<MessageKey, std::string>& message_turns) {
  if (thread_id && key.first != *thread_id) return false;
  if (!turn_id) return true;
  auto turn = message_turns.find(key);
  return turn != message_turns.end() && turn->second == *turn_id;
}

bool message_key_matches(const MessageKey& key, const std::optional<std::string>& thread_id,
                         const std::optional<std::string>& message_id) {
  return (!thread_id || key.first == *thread_id) && (!message_id || key.second == *message_id);
}

std::vector<PatchOperation> remove_leading_messages(std::string_view thread_pointer, std::size_t count) {
  std::string first_message(thread_pointer);
  first_message += "/messages/0";
  // Each removal shifts the rest down, so index 0 is right every time: with count 2, [a, b, c]
  // becomes [b, c], then [c].
  return std::vector<PatchOperation>(count, remove_op(std::move(first_message)));
}

bool is_other_path(const std::filesystem::path& path, const nlohmann::json& value) {
  std::string text;
  try {
    auto utf8 = path.u8string();
    text.assign(utf8.begin(), utf8.end());
  } catch (const std::exception&) {
    return true;  // a Windows path with unpaired surrogates
  }
  // Where paths are plain bytes, u8string does not check them, so text that is not UTF-8 is caught
  // here.
  if (!is_valid_utf8(text)) return true;
  return !value.is_string() || value.get_ref<const std::string&>() != text;
}

}  // namespace tidewharf
