/*
 * Reads single fields of serialized messages and picks out texts that may hold Markdown images.
 * same_message_as only adds an id check, then leaves the rest to markdown_image_message.
 */
#include "records/message_reads.hpp"

#include "runtime/json_readers.hpp"

namespace tidewharf {

std::optional<std::string> read_message_id(const nlohmann::json& message) { return as_text(json_member(message, "id")); }

bool message_with_id(std::string_view id, const nlohmann::json& message) { return has_text(message, "id", id); }

bool is_text_message(const nlohmann::json& message) { return has_text(message, "type", "text"); }

bool is_running(const nlohmann::json& message) { return is_true(message, "running"); }

std::optional<std::pair<std::string, std::string>> markdown_image_message(const nlohmann::json& message) {
  const auto& id = json_member(message, "id");
  const auto& text = json_member(message, "text");
  // Must come before get_ref, which throws when the value is not a string.
  if (!id.is_string() || !text.is_string()) return std::nullopt;
  const auto& body = text.get_ref<const std::string&>();
  // A cheap test for the marker alone: `a![b` passes although it is no complete image.
  if (body.find("![") == std::string::npos) return std::nullopt;
  return std::pair(id.get<std::string>(), body);
}

std::optional<std::pair<std::string, std::string>> same_message_as(const nlohmann::json& expected,
                                                                   const nlohmann::json& message) {
  // Ids compare as JSON values, so the number 1 does not match "1".
  if (!expected.is_null() && json_member(message, "id") != json_member(expected, "id")) return std::nullopt;
  return markdown_image_message(message);
}

}  // namespace tidewharf
