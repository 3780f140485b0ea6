#pragma once
// ToolStatus: which of a tool message's six status flags is true, or none.

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "json_patch/patch_operation.hpp"

namespace tidewharf {

enum class ToolStatus { None, NeedsApproval, Running, Completed, Rejected, Cancelled, Failed };

// The six flags in their fixed order; flag i is true for status i + 1.
inline constexpr std::array<std::string_view, 6> kToolStatusFlags = {
    "needs_approval", "running", "completed", "rejected", "cancelled", "failed"};

// Six `replace` operations, one per flag in the fixed order, at
// <thread>/messages/<index>/<flag>: true for the flag `status` selects, false
// for the others (all false for None). Not published.
std::vector<PatchOperation> set_tool_status(std::string_view thread_id, std::size_t message_index,
                                            ToolStatus status);

}  // namespace tidewharf
