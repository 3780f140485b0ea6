/*
 * Restarts an idle conversation in one of two ways. An empty queue gets a plain "Continue";
 * otherwise the pending prompts are dropped, one patch clears the thread's error and marks the
 * queue unsent, and the queue is dispatched last, once its entries count as unsent again.
 */
#include "session_life/resume.hpp"

#include <string>
#include <vector>

#include "runtime/invariant.hpp"
#include "runtime/json_readers.hpp"
#include "session/agent_failure.hpp"
#include "session/publish_patch.hpp"
#include "session/resend_queue.hpp"
#include "session/session_loop.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"
#include "session_life/queue_message.hpp"

namespace tidewharf {

using nlohmann::json;

void resume(Session& session) {
  if (!std::holds_alternative<agent_state::Idle>(session.agent_state)) return;
  // Anything but the boolean true ends the call, a number 1 included.
  if (json_member(session.document, "can_continue") != true) return;
  const json& queue = json_member(session.document, "queue");
  expect(queue.is_array(), "A session document holds its queue in an array.");
  if (queue.empty()) {
    // Reports its own failures.
    queue_message(session, "Continue", {});
    return;
  }
  // The prompts that carried the sent entries are given up unanswered: the
  // entries go out again.
  std::erase_if(session.pending_operations,
                [](const auto& entry) { return std::holds_alternative<pending::Prompt>(entry.second); });
  // The cleared error and the unsent marks travel in one patch, so neither is published without
  // the other.
  std::vector<PatchOperation> operations{replace_op(thread_pointer(session.conversation_id) + "/error", nullptr)};
  auto unsent = mark_queue_unsent(session);
  operations.insert(operations.end(), std::make_move_iterator(unsent.begin()), std::make_move_iterator(unsent.end()));
  Result<void> resumed = publish_patch(session, std::move(operations));
  if (resumed) resumed = refresh_status_flags(session);
  // Nothing is dispatched after a failed patch or flag refresh.
  if (!resumed) return report_agent_failure(session, Error(resumed.error().message(), ErrorKind::InvalidData));
  dispatch_queued_message(session);
}

}  // namespace tidewharf
