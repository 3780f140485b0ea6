#include "agent_messages/handle_agent_message.hpp"

namespace tidewharf {

// The translation of each dialect comes with its own change; until then a
// live session takes every message without a change to its document.
Task<AgentAnswer> handle_agent_message(std::shared_ptr<Session> session, nlohmann::json message) {
  (void)message;
  if (!session || is_ended(session->agent_state)) {
    co_return AgentAnswer::error(agent_error_object(-32000, "The session is closed."));
  }
  co_return AgentAnswer::result(nullptr);
}

}  // namespace tidewharf
