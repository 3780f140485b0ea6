#pragma once
// The road each dialect's messages take from the session's message handler
// to the translation: the steps that belong to one dialect (Claude Code's
// control requests, Codex's thread bookkeeping and file reads, Copilot's
// events), then the translation common to all and the wait for an answer
// that has to come from the browser. The dialect table picks the road.

#include <memory>

#include <nlohmann/json.hpp>

#include "json_process/agent_answer.hpp"
#include "runtime/asio.hpp"
#include "session/session.hpp"

namespace tidewharf {

// The answer to a request that reaches a session which has ended.
AgentAnswer session_closed();

Task<AgentAnswer> claude_message_road(std::shared_ptr<Session> session, nlohmann::json message);
Task<AgentAnswer> codex_message_road(std::shared_ptr<Session> session, nlohmann::json message);
Task<AgentAnswer> copilot_message_road(std::shared_ptr<Session> session, nlohmann::json message);
Task<AgentAnswer> acp_message_road(std::shared_ptr<Session> session, nlohmann::json message);

// Claude Code's stream, records and cancellation notices, handled inside the
// reader's call; false for its control requests, which wait.
bool claude_message_at_once(Session& session, const nlohmann::json& message);

}  // namespace tidewharf
