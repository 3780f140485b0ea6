#pragma once
// Claude Code's control requests: its permission requests and their answers.

#include <memory>

#include <nlohmann/json.hpp>

#include "json_process/agent_answer.hpp"
#include "runtime/asio.hpp"
#include "session/session.hpp"

namespace tidewharf {

// A control request body. A body without a text `subtype` gets the result
// null; any other is refused with the bare text "Tidewharf does not support
// this Claude Code request.".
Task<AgentAnswer> answer_claude_control_request(std::shared_ptr<Session> session, nlohmann::json request);

// Claude Code gave up a control request; nothing of it is shown yet, so
// nothing needs settling.
void settle_claude_cancellation(Session& session, const nlohmann::json& notice);

}  // namespace tidewharf
