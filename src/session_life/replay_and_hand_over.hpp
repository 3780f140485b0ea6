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
// left, including those the agent writes while the replay runs. Fails with
// start_flooded() when the agent flooded its start.
Task<Result<void>> replay_and_hand_over(std::shared_ptr<Session> session, Agent agent, std::string conversation_id,
                                        nlohmann::json details, std::shared_ptr<StartupContext> context);

// The dialects' own steps, the rows of life_dialect. Copilot's saved events,
// replayed before the waiting notifications.
Task<void> replay_copilot_events(const std::shared_ptr<Session>& session, const std::string& conversation_id,
                                 const nlohmann::json& details, StartupContext& context);
// A session still Starting once nothing waits: a Copilot one is quieted
// (nothing saved still runs) and an ACP one takes its configuration options
// as an option update; each then moves to Idle.
Task<Result<void>> hand_over_copilot_session(std::shared_ptr<Session> session, std::string conversation_id,
                                             nlohmann::json details, std::shared_ptr<StartupContext> context);
Task<Result<void>> hand_over_acp_session(std::shared_ptr<Session> session, std::string conversation_id,
                                         nlohmann::json details, std::shared_ptr<StartupContext> context);

}  // namespace tidewharf
