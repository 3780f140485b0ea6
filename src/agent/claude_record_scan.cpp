#include "agent/claude_record_scan.hpp"

#include "agent/claude_store.hpp"
#include "agent/nonblank_text.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// The member's text when it is a string; the caller moves it out.
std::string* text_member(json& value, std::string_view key) {
  json* member = find_member(value, key);
  return member && member->is_string() ? &member->get_ref<std::string&>() : nullptr;
}

// The string itself, or the text of the first text block; null when there
// is neither. Found in place, to be moved out: a pasted log can make it many
// megabytes.
std::string* user_text(json& record) {
  json* message = find_member(record, "message");
  json* content = message ? find_member(*message, "content") : nullptr;
  if (!content || content->is_string()) return content ? &content->get_ref<std::string&>() : nullptr;
  if (!content->is_array()) return nullptr;
  for (json& block : *content) {
    if (json_member(block, "type") != "text") continue;
    if (std::string* text = text_member(block, "text")) return text;
  }
  return nullptr;
}

// The member when it is a non-blank string, moved out of the record.
std::optional<std::string> take_nonblank(json& record, std::string_view key) {
  std::string* text = text_member(record, key);
  if (!text || !is_nonblank(*text)) return std::nullopt;
  return std::move(*text);
}

bool is_nonempty_string(const json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty();
}

}  // namespace

ClaudeRecordOwner claude_record_owner(const json& record, std::string_view conversation_id) {
  if (json_member(record, "isSidechain") == true) return ClaudeRecordOwner::SideConversation;
  const json& session = json_member(record, "sessionId");
  if (session.is_string() && session.get_ref<const std::string&>() != conversation_id) {
    return ClaudeRecordOwner::OtherConversation;
  }
  return ClaudeRecordOwner::Conversation;
}

bool ClaudeRecordScan::take(json&& record) {
  if (const json& first = json_member(record, "cwd"); !cwd && is_nonempty_string(first)) cwd = first.get<std::string>();
  if (const json& moved = json_member(record, "relocatedCwd"); is_nonempty_string(moved)) cwd = moved.get<std::string>();
  bool titled = false;
  if (auto title = take_nonblank(record, "customTitle")) {
    custom_title = std::move(title);
    titled = true;
  }
  if (auto title = take_nonblank(record, "aiTitle")) agent_title = std::move(title);
  if (auto text = take_nonblank(record, "summary")) summary = std::move(text);
  if (!first_user_text && json_member(record, "type") == "user") {
    std::string* text = user_text(record);
    if (text && is_nonblank(*text)) first_user_text = std::move(*text);
  }
  return titled;
}

std::optional<std::string> ClaudeRecordScan::title() const {
  if (custom_title) return custom_title;
  if (agent_title) return agent_title;
  if (summary) return summary;
  return first_user_text;
}

}  // namespace tidewharf
