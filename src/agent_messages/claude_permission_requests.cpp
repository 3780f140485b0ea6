#include "agent_messages/claude_permission_requests.hpp"

#include "runtime/json_readers.hpp"

namespace tidewharf {

Task<AgentAnswer> answer_claude_control_request(std::shared_ptr<Session>, nlohmann::json request) {
  if (!json_member(request, "subtype").is_string()) co_return AgentAnswer::result(nullptr);
  co_return AgentAnswer::error("Tidewharf does not support this Claude Code request.");
}

void settle_claude_cancellation(Session&, const nlohmann::json&) {}

}  // namespace tidewharf
