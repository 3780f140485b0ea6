#include "agent_messages/copilot_permission_answer.hpp"

#include <optional>
#include <utility>

#include "agent/agent_reply_limit.hpp"
#include "session/agent_failure.hpp"
#include "session/session_loop.hpp"
#include "session/status_flags.hpp"

namespace tidewharf {

using nlohmann::json;

Task<void> answer_copilot_permission(std::shared_ptr<Session> session, CopilotPermissionWait wait) {
  const std::optional<bool> answered = co_await wait.answer.receive();
  const bool approved = answered.value_or(false);
  // An agent that is gone cannot take the answer.
  if (is_ended(session->agent_state) || !session->process) co_return;
  const json decision = approved ? json{{"kind", "approve-once"}, {"approvedInteractively", true}}
                                 : json{{"kind", "reject"}};
  const std::shared_ptr<JsonProcess> process = session->process;
  auto reply = send_limited_request(*process, "session.permissions.handlePendingPermissionRequest",
                                    json{{"sessionId", session->conversation_id},
                                         {"requestId", std::move(wait.request_id)},
                                         {"result", decision}});
  Result<json> outcome = co_await await_reply(std::move(reply));
  if (!outcome) {
    // A refusal that the agent could not take, or did not answer, changes
    // nothing; an approval it did not take leaves its turn waiting, and the
    // agent is ended. A process that is no longer the session's has ended
    // already.
    if (session->process != process || !approved) co_return;
    if (is_unanswered(outcome.error())) {
      report_agent_failure(*session, outcome.error());
    } else {
      report_agent_failure(*session, Error(outcome.error().message(), ErrorKind::Other));
    }
    co_return;
  }
  if (!answered) co_return;
  dispatch_queued_message(*session);
  if (auto refreshed = refresh_status_flags(*session); !refreshed) {
    report_agent_failure(*session, Error(refreshed.error().message(), ErrorKind::InvalidData));
  }
}

}  // namespace tidewharf
