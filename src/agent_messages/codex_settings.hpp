#pragma once
// Reads of the settings Codex reports for a thread: the same fields come
// with an opened or resumed conversation, a child thread's resume, every
// settings update and the model list.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tidewharf {

// "manual" or "auto" when Codex runs the permission profile of that name
// that we asked for, with the user as reviewer; none otherwise.
std::optional<std::string> codex_approval_mode(const nlohmann::json& settings);

// Whether a Codex service tier (its name) is Fast.
bool is_fast_tier(const nlohmann::json& tier);

// A child thread's Fast as `settings` (an object with "serviceTier") show
// it: null when they say nothing of the tier.
nlohmann::json child_thread_fast(const nlohmann::json& settings);

}  // namespace tidewharf
