#pragma once
// LifeDialect: what this folder does differently for one agent dialect, one
// row per dialect (Claude Code, Codex, Copilot, ACP), picked by the dialect
// column of the agent's traits: how a turn and a child thread are stopped,
// and how a started session is handed over once its conversation is
// configured. A difference between kinds of one dialect is a column of the
// traits.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "agent/agent_traits.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"
#include "session_life/agent_message_routing.hpp"

namespace tidewharf {

struct LifeDialect {
  AgentDialect dialect;
  // Stopping the main thread's turn gives up its open permission requests
  // first.
  bool stop_gives_up_permissions;
  // Asks the agent to stop the main thread's turn, once the session shows
  // it Stopping; `turn_id` is the turn being stopped, when named.
  void (*stop_turn)(Session& session, const std::optional<std::string>& turn_id);
  // Stops a child thread that shows it can stop.
  void (*stop_child_thread)(Session& session, const std::string& thread_id);
  // What the agent saved of the conversation, handled before the messages
  // that waited while it started; null for none.
  Task<void> (*replay_saved)(const std::shared_ptr<Session>& session, const std::string& conversation_id,
                             const nlohmann::json& details, StartupContext& context);
  // Moves a session that is still Starting once nothing waits to Idle; null
  // where configuring the conversation already did.
  Task<Result<void>> (*hand_over)(std::shared_ptr<Session> session, std::string conversation_id,
                                  nlohmann::json details, std::shared_ptr<StartupContext> context);
};

const LifeDialect& life_dialect(Agent agent) noexcept;

}  // namespace tidewharf
