#pragma once
// The listing of Claude Code's saved conversations, read straight from its
// store without starting Claude Code.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/session_summary.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace tidewharf {

// One SessionSummary per conversation id, newest first (ties and undated
// ones by id); any failure ends the whole listing.
Task<Result<std::vector<SessionSummary>>> list_claude_conversations();

// What the head and tail windows of one transcript told.
struct TranscriptScan {
  std::optional<std::string> cwd;
  std::optional<std::string> custom_title;
  std::optional<std::string> agent_title;
  std::optional<std::string> summary;
  std::optional<std::string> first_user_text;
  bool custom_title_in_last_window = false;

  std::optional<std::string> title() const;
};

// Scans the lines of one window of the transcript of `conversation_id`
// (canonical form); lines that are not JSON objects are passed over.
void scan_transcript_window(std::string_view window, std::string_view conversation_id, bool is_last_window,
                            TranscriptScan& scan);

}  // namespace tidewharf
