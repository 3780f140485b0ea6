#pragma once
// The last stage of start-up: what the agent delivered while its
// conversation opened (Copilot's saved events, notifications that waited for
// the session) goes through the ordinary message handler; then Copilot and
// ACP sessions are tidied and move from Starting to Idle.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"
#include "session_life/agent_message_routing.hpp"

namespace tidewharf {

// The waiting notifications are handed over in arrival order until none is
// left, including those the agent writes while the replay runs.
Task<Result<void>> replay_and_hand_over(std::shared_ptr<Session> session, Agent agent, std::string conversation_id,
                                        nlohmann::json details, std::shared_ptr<StartupContext> context);

}  // namespace tidewharf
