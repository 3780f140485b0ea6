#pragma once
// The steps that apply an approval-mode change to a session of Claude Code
// once its settings read has answered: the sandbox's write denials for the
// mode, the permission mode, and a last read that confirms both.

#include <string>

#include <nlohmann/json.hpp>

#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "session/send_agent_request.hpp"

namespace tidewharf {

// `first` answers get_settings; `cwd` is the canonical working directory.
// The outcome is the answer to the last settings read.
Task<Result<nlohmann::json>> apply_claude_approval(const ReplyTaskInput& input, const nlohmann::json& first,
                                                   const std::string& cwd);

}  // namespace tidewharf
