#pragma once
// The sandbox configuration that Copilot receives with every new or resumed
// conversation and whenever the approval mode is applied.

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// The user's own sandbox settings (`settings`.`sandbox`.`value` of the
// `user.settings.get` reply) with the sandbox enforced, the working directory
// readable (and, in "auto" mode, writable) and outbound network allowed.
// Every other member the user set is kept.
Result<nlohmann::json> build_sandbox_settings(Agent agent, const nlohmann::json& user_settings,
                                              const std::filesystem::path& working_directory,
                                              std::string_view approval_mode);

}  // namespace tidewharf
