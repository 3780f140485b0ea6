#include "agent_messages/handle_agent_message.hpp"

#include <utility>

#include "agent_messages/message_dialect.hpp"
#include "agent_messages/message_roads.hpp"

namespace tidewharf {

bool handle_agent_notification_at_once(Session& session, const nlohmann::json& message) {
  // Claude Code's stream, its records and its cancellation notices are
  // translated and done: only its control requests wait, for the person at
  // the browser. The other dialects read files or wait for a choice on the
  // road of some notifications.
  const auto at_once = message_dialect(session.agent).handle_at_once;
  return at_once != nullptr && at_once(session, message);
}

Task<AgentAnswer> handle_agent_message(std::shared_ptr<Session> session, nlohmann::json message) {
  if (is_ended(session->agent_state)) co_return session_closed();
  const auto road = message_dialect(session->agent).handle;
  co_return co_await road(std::move(session), std::move(message));
}

}  // namespace tidewharf
