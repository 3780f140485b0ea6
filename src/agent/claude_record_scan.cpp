#include "agent/claude_record_scan.hpp"

#include "agent/claude_store.hpp"
#include "agent/json_readers.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// The string itself, or the text of the first text block; null when there
// is neither. Read in place: a pasted log can make it many megabytes.
const std::string* user_text(const json& record) {
  const json& content = member(member(record, "message"), "content");
  if (content.is_string()) return &content.get_ref<const std::string&>();
  if (!content.is_array()) return nullptr;
  for (const json& block : content) {
    if (member(block, "type") == "text" && member(block, "text").is_string()) {
      return &member(block, "text").get_ref<const std::string&>();
    }
  }
  return nullptr;
}

bool is_nonempty_string(const json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty();
}

}  // namespace

ClaudeRecordOwner claude_record_owner(const json& record, std::string_view conversation_id) {
  if (member(record, "isSidechain") == true) return ClaudeRecordOwner::SideConversation;
  const json& session = member(record, "sessionId");
  if (session.is_string() && session.get_ref<const std::string&>() != conversation_id) {
    return ClaudeRecordOwner::OtherConversation;
  }
  return ClaudeRecordOwner::Conversation;
}

bool ClaudeRecordScan::take(const json& record) {
  if (const json& first = member(record, "cwd"); !cwd && is_nonempty_string(first)) cwd = first.get<std::string>();
  if (const json& moved = member(record, "relocatedCwd"); is_nonempty_string(moved)) cwd = moved.get<std::string>();
  bool titled = false;
  if (auto title = nonblank_string_member(record, "customTitle")) {
    custom_title = std::move(title);
    titled = true;
  }
  if (auto title = nonblank_string_member(record, "aiTitle")) agent_title = std::move(title);
  if (auto text = nonblank_string_member(record, "summary")) summary = std::move(text);
  if (!first_user_text && member(record, "type") == "user") {
    const std::string* text = user_text(record);
    if (text && is_nonblank(*text)) first_user_text = *text;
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
