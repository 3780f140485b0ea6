#pragma once
// Claude Code's records (a stream line or a saved transcript line) to thread
// messages: the user's text with its images, the assistant's texts, images
// and tool calls, and the compaction records.

#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace tidewharf {

// A Write whose content is larger shows its input instead of the new file.
inline constexpr std::size_t kLargestShownWrite = 524'288;

// The record's messages in block order, or the first defect's sentence.
Result<std::vector<nlohmann::json>> convert_claude_record(const nlohmann::json& record);

}  // namespace tidewharf
