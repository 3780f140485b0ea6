#pragma once
// What the store listing and the transcript loader both read from the records
// of a Claude Code transcript: which records belong to the conversation, its
// working directory and its title. One reading for both, so that a
// conversation opens with the title and directory it was listed with.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

enum class ClaudeRecordOwner {
  Conversation,       // the conversation's own record
  SideConversation,   // `isSidechain`: invisible to both readers
  OtherConversation,  // a `sessionId` of another conversation
};

// Whose record this is; `conversation_id` in its canonical form. A missing or
// non-string `sessionId` counts as the conversation's own.
ClaudeRecordOwner claude_record_owner(const nlohmann::json& record, std::string_view conversation_id);

// The title candidates are kept cut to a title's length (title_text): the
// texts they are made of can be megabytes long.
struct ClaudeRecordScan {
  // The first non-empty `cwd`, replaced by every non-empty `relocatedCwd`:
  // the directory the conversation was started in unless it has moved since.
  std::optional<std::string> cwd;
  std::optional<std::string> custom_title;  // last non-blank `customTitle`
  std::optional<std::string> agent_title;   // last non-blank `aiTitle`
  std::optional<std::string> summary;       // last non-blank `summary`
  // The first non-blank text of a user message.
  std::optional<std::string> first_user_text;

  // Takes what one record of the conversation says; true when it gave a
  // custom title.
  bool take(const nlohmann::json& record);

  // The custom title, else the agent's, else the summary, else the first
  // user text.
  std::optional<std::string> title() const;
};

}  // namespace tidewharf
