/*
 * Takes the entries out of the session table, closes each in a task of its own and returns once
 * the last task has been joined.
 */
#include "app/close_all_sessions.hpp"

#include <vector>

#include "app/session_table.hpp"
#include "runtime/spawn_task.hpp"
#include "session/close_session.hpp"

namespace tidewharf {
namespace {

Task<void> close_session_at_shutdown(SessionEntry entry) {
  if (auto* closing = std::get_if<entry_state::Closing>(&entry.state)) {
    co_await closing->closed.wait();
  } else {
    SharedFuture<Done> closed = close_session(*entry.session);
    co_await closed.wait();
  }
}

}  // namespace

Task<void> close_all_sessions() {
  std::vector<TaskHandle> closing;
  // Every close is started before the first join, so a slow session does not delay the others.
  for (SessionEntry& entry : take_session_entries()) closing.push_back(spawn_task(close_session_at_shutdown(std::move(entry))));
  for (const TaskHandle& task : closing) (void)co_await task.join();
}

}  // namespace tidewharf
