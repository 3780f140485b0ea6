/*
 * Waits holding only a weak pointer and locks it after a failure, so a session gone by then gets
 * no report.
 */
#include "session/watch_interrupt_reply.hpp"

#include "session/agent_failure.hpp"

namespace tidewharf {

Task<void> watch_interrupt_reply(std::weak_ptr<Session> session, ReplyReceiver reply) {
  Result<nlohmann::json> outcome = co_await await_reply(std::move(reply));
  if (outcome) co_return;
  std::shared_ptr<Session> live = session.lock();
  if (!live) co_return;
  report_agent_failure(*live, Error("Could not stop Claude Code. " + outcome.error().display()));
}

}  // namespace tidewharf
