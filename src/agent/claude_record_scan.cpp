#include "agent/claude_record_scan.hpp"

#include "agent/claude_store.hpp"
#include "agent/nonblank_text.hpp"
#include "records/title.hpp"
#include "runtime/json_readers.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// The member's text when it is a string.
const std::string* text_member(const json& value, std::string_view key) {
  const json& member = json_member(value, key);
  return member.is_string() ? &member.get_ref<const std::string&>() : nullptr;
}

// The string itself, or the text of the first text block; null when there
// is neither. Found in place: a pasted log can make it many megabytes, of
// which only a title's length is copied.
const std::string* user_text(const json& record) {
  const json& content = json_member(json_member(record, "message"), "content");
  if (content.is_string()) return &content.get_ref<const std::string&>();
  if (!content.is_array()) return nullptr;
  for (const json& block : content) {
    if (json_member(block, "type") != "text") continue;
    if (const std::string* text = text_member(block, "text")) return text;
  }
  return nullptr;
}

// The member when it is a non-blank string, cut to a title.
std::optional<std::string> nonblank_title(const json& record, std::string_view key) {
  const std::string* text = text_member(record, key);
  if (!text || !is_nonblank(*text)) return std::nullopt;
  return title_text(*text);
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

bool ClaudeRecordScan::take(const json& record) {
  if (const json& first = json_member(record, "cwd"); !cwd && is_nonempty_string(first)) cwd = first.get<std::string>();
  if (const json& moved = json_member(record, "relocatedCwd"); is_nonempty_string(moved)) cwd = moved.get<std::string>();
  bool titled = false;
  if (auto title = nonblank_title(record, "customTitle")) {
    custom_title = std::move(title);
    titled = true;
  }
  if (auto title = nonblank_title(record, "aiTitle")) agent_title = std::move(title);
  if (auto text = nonblank_title(record, "summary")) summary = std::move(text);
  if (!first_user_text && json_member(record, "type") == "user") {
    const std::string* text = user_text(record);
    if (text && is_nonblank(*text)) first_user_text = title_text(*text);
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
