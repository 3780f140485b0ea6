/*
 * Starts the agent task of a session that has none, for a restart or for a session just opened.
 * relaunch first checks that nothing is running or closing, then puts the document back to a fresh
 * start, and only then spawns the task. open_session builds the session and goes through the same
 * path.
 */
#include "session_life/relaunch.hpp"

#include <vector>

#include "runtime/spawn_task.hpp"
#include "session/agent_failure.hpp"
#include "session/close_session.hpp"
#include "runtime/json_readers.hpp"
#include "session/publish_patch.hpp"
#include "session/resend_queue.hpp"
#include "session/session_document.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"
#include "session_life/run_session.hpp"

namespace tidewharf {

using nlohmann::json;

namespace {

// All four conditions must hold. A finished agent_task may still be stored and does not count as
// running; an unfinished one blocks a second start even before the process exists.
bool waits_for_agent(const Session& session) {
  const bool state_allows = std::holds_alternative<agent_state::Starting>(session.agent_state) ||
                            std::holds_alternative<agent_state::Exited>(session.agent_state);
  const bool task_running = session.agent_task && !session.agent_task->is_finished();
  // A conversation found never saved would be found so again.
  return state_allows && !session.process && !task_running && !is_never_saved(session);
}

// A fresh start: no error, no title control, and every message that was sent
// to the previous process goes again.
std::vector<PatchOperation> restart_operations(const Session& session) {
  // The error is cleared in the same patch that makes the sent entries unsent, so the later
  // dispatch finds them waiting and no old error in their way.
  std::vector<PatchOperation> operations{replace_op("/can_set_title", false),
                                         replace_op(thread_pointer(session.conversation_id) + "/error", nullptr)};
  auto unsent = mark_queue_unsent(session);
  operations.insert(operations.end(), std::make_move_iterator(unsent.begin()), std::make_move_iterator(unsent.end()));
  return operations;
}

}  // namespace

void relaunch(const std::shared_ptr<Session>& session, StartupOptions options) {
  if (!waits_for_agent(*session)) return;
  if (session->close_future) {
    // A close still under way wins and the call does nothing. One that has completed is forgotten,
    // so the session can be used again.
    if (!session->close_future->is_ready()) return;
    session->close_future.reset();
  }
  // A session already Starting keeps its state as it is, including a start_waiter that someone may
  // be waiting on.
  if (std::holds_alternative<agent_state::Exited>(session->agent_state)) session->agent_state = agent_state::Starting{};
  Result<void> restarted = publish_patch(*session, restart_operations(*session));
  if (restarted) restarted = refresh_status_flags(*session);
  if (!restarted) {
    report_agent_failure(*session, Error(restarted.error().display(), ErrorKind::Other));
    // No task is spawned for a session whose document could not be reset.
    return;
  }
  session->self_handle = session;
  // From here until the task finishes, waits_for_agent turns further calls away.
  session->agent_task = spawn_task(run_agent_task(session->agent, session, std::move(options)));
}

Result<std::shared_ptr<Session>> open_session(Agent agent, std::string conversation_id, StartupOptions options,
                                              bool unprompted) {
  auto created = create_session_document(agent, std::move(conversation_id));
  if (!created) return std::move(created).error();
  std::shared_ptr<Session> session = share_session(std::move(*created));
  // Set before relaunch, so that it is in place when the start-up task is created.
  session->opened_unprompted = unprompted;
  // Its failures show on the session, so the session is returned even when the agent could not be
  // started.
  relaunch(session, std::move(options));
  return session;
}

}  // namespace tidewharf
