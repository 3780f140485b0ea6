#include "session/close_session.hpp"

#include <optional>

#include "json_process/json_process.hpp"
#include "platform/return_free_memory.hpp"
#include "runtime/spawn_task.hpp"
#include "session/agent_failure.hpp"
#include "session/publish_patch.hpp"
#include "session/session_document.hpp"

namespace tidewharf {
namespace {

// Owns what was taken out of the session; it never touches the session.
Task<void> finish_session_close(std::optional<TaskHandle> start_up, std::shared_ptr<JsonProcess> process,
                                SharedPromise<Done> closed) {
  if (start_up) {
    // Not cancelled: the start-up sees Closing and winds down itself.
    (void)co_await start_up->join();
  }
  if (process) {
    SharedFuture<Done> cleanup = terminate(*process);
    co_await cleanup.wait();
    process.reset();
  }
  closed.set(Done{});
}

}  // namespace

SharedFuture<Done> close_session(Session& session) {
  if (session.close_future) return *session.close_future;
  fail_pending_operations(session);
  std::optional<TaskHandle> start_up = std::exchange(session.agent_task, std::nullopt);
  std::shared_ptr<JsonProcess> process = std::exchange(session.process, nullptr);
  SharedPromise<Done> closed;
  session.close_future = closed.future();
  // The work starts now rather than with its first waiter, so that a close
  // nobody awaits still ends the agent.
  spawn_task(finish_session_close(std::move(start_up), std::move(process), closed));
  return *session.close_future;
}

void close_session_notice(Session& session) {
  fail_pending_operations(session);
  // A subscriber still waiting for its whole document is told of the end
  // instead, after the replies that waited for the document.
  session.outbox->end_all_awaits();
  send_to_subscribers(session, std::make_shared<const std::string>(ended_notification_text(session_id(session))));
  for (const ClientConnection& subscriber : session.subscribers) subscriber.subscription_removed();
}

std::shared_ptr<Session> share_session(Session session) {
  std::shared_ptr<Session> shared(new Session(std::move(session)), [](Session* released) {
    close_session_notice(*released);
    delete released;
    // A session's document and buffers freed in the middle of the heap stay
    // resident until the allocator is asked to give them back.
    platform::return_free_memory_soon();
  });
  shared->self_handle = shared;
  return shared;
}

}  // namespace tidewharf
