/*
 * Suspends until a permission's answer arrives, then sends it to the Copilot process as a request
 * that names the pending one. A failed reply is logged and goes no further, as the task has no
 * result to carry it.
 */
#include "agent_messages/answer_copilot_permission.hpp"

#include <utility>

#include "runtime/log.hpp"

namespace tidewharf {

nlohmann::json copilot_permission_result(bool allowed) {
  if (allowed) return {{"kind", "approve-once"}, {"approvedInteractively", true}};
  return {{"kind", "reject"}};
}

Task<void> answer_copilot_permission(std::shared_ptr<Session> session, CopilotPermissionWait wait) {
  std::optional<bool> answer = co_await wait.answer.receive();
  // Checked after the wait, not before it: the session can end or lose its process while the task
  // is suspended.
  if (is_ended(session->agent_state) || !session->process) co_return;
  nlohmann::json params{{"sessionId", session->conversation_id},
                        {"requestId", std::move(wait.request_id)},
                        {"result", copilot_permission_result(answer.value_or(false))}};
  auto reply = send_request(*session->process, "session.permissions.handlePendingPermissionRequest", std::move(params));
  auto outcome = co_await await_reply(std::move(reply));
  if (!outcome) {
    log::debug(log::Target::Session, "Copilot did not take a permission answer.",
               {{"error", outcome.error().display()}});
  }
}

}  // namespace tidewharf
