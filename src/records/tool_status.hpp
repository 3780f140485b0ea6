#pragma once
// ToolStatus: which of a tool message's six status flags is true, or none.

#include <array>
#include <cstddef>
#include <string_view>

namespace tidewharf {

enum class ToolStatus { None, NeedsApproval, Running, Completed, Rejected, Cancelled, Failed };

// The six flags in their fixed order; flag i is true for status i + 1.
inline constexpr std::array<std::string_view, 6> kToolStatusFlags = {
    "needs_approval", "running", "completed", "rejected", "cancelled", "failed"};

}  // namespace tidewharf
