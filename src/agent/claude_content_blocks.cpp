/*
 * Recognizes tool results among content blocks by their `type` member alone.
 */
#include "agent/claude_content_blocks.hpp"

#include "runtime/json_readers.hpp"

namespace tidewharf {

bool is_tool_result(const nlohmann::json& block) { return has_text(block, "type", "tool_result"); }

const nlohmann::json* first_tool_result(const nlohmann::json& blocks) {
  if (!blocks.is_array()) return nullptr;
  for (const auto& block : blocks) {
    // Points into `blocks`: valid only while that array lives and is not modified.
    if (is_tool_result(block)) return &block;
  }
  return nullptr;
}

}  // namespace tidewharf
