#pragma once
// Whether the agent asks before running tools ("manual", every session's
// start) or runs them on its own ("auto"): the document's `approval_mode`.

#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

enum class ApprovalMode { Manual, Auto };

// "manual" or "auto".
constexpr std::string_view approval_mode_name(ApprovalMode mode) noexcept {
  return mode == ApprovalMode::Manual ? "manual" : "auto";
}

inline void to_json(nlohmann::json& out, ApprovalMode mode) { out = approval_mode_name(mode); }

}  // namespace tidewharf
