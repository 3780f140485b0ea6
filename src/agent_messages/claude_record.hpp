#pragma once
// Claude Code's records (a stream line or a saved transcript line) to thread
// messages: the user's text with its images, the assistant's texts, images
// and tool calls, and the compaction records.

#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace tidewharf {

// A Write whose content is larger than the file_text_bytes limit shows its
// input instead of the new file.
// The record's messages in block order, or the first defect's sentence.
Result<std::vector<nlohmann::json>> convert_claude_record(const nlohmann::json& record);

}  // namespace tidewharf
