#pragma once
// An ACP agent answers a configuration change with all its options; they
// reach the document the way the agent's own option update does.

#include <nlohmann/json.hpp>

#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "session/send_agent_request.hpp"

namespace tidewharf {

// Hands the options of a successful settings change's answer to the
// translation as the agent's `config_option_update`; any other outcome
// passes unchanged. The outcome is the translation's failure when that fails.
Task<Result<nlohmann::json>> echo_acp_configuration(const ReplyTaskInput& input, nlohmann::json outcome);

}  // namespace tidewharf
