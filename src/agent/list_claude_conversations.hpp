#pragma once
// The listing of Claude Code's saved conversations, read straight from its
// store without starting Claude Code.

#include <string_view>
#include <vector>

#include "agent/claude_record_scan.hpp"
#include "agent/session_summary.hpp"
#include "runtime/result.hpp"
#include "runtime/runtime.hpp"

namespace tidewharf {

// One SessionSummary per conversation id, newest first (ties and undated
// ones by id), as many of the first as the listing's bound keeps
// (listing_bound); any failure ends the whole listing.
Task<Result<std::vector<SessionSummary>>> list_claude_conversations();

// What the head and tail windows of one transcript told.
struct TranscriptScan {
  ClaudeRecordScan records;
  // The most recent custom title came from the last window read, so the
  // companion title file cannot be newer.
  bool custom_title_in_last_window = false;
};

// Scans the lines of one window of the transcript of `conversation_id`
// (canonical form); lines that are not JSON objects are passed over. When
// `runs_on`, the window's last line goes on past it (the head of a longer
// transcript): what was read of it whole still counts.
void scan_transcript_window(std::string_view window, std::string_view conversation_id, bool is_last_window,
                            bool runs_on, TranscriptScan& scan);

}  // namespace tidewharf
