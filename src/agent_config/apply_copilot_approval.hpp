#pragma once
// The steps that apply an approval-mode change to a session of Copilot once
// its settings read has answered: the sandbox built from the user's settings
// for the mode, and the mode saved with the conversation.

#include <string>

#include <nlohmann/json.hpp>

#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "session/send_agent_request.hpp"

namespace tidewharf {

// `settings` answers user.settings.get; `cwd` is the canonical working
// directory. The outcome is the answer to the options update.
Task<Result<nlohmann::json>> apply_copilot_approval(const ReplyTaskInput& input, const nlohmann::json& settings,
                                                    const std::string& cwd);

}  // namespace tidewharf
