#pragma once
// The commands of a session document that change a setting rather than
// being sent to the agent as a prompt.

#include <nlohmann/json.hpp>

namespace tidewharf {

// A command descriptor named "model", "effort" or "approval".
bool is_setting_command(const nlohmann::json& descriptor);

}  // namespace tidewharf
