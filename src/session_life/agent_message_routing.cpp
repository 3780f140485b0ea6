#include "session_life/agent_message_routing.hpp"

#include "agent/agent_traits.hpp"
#include "runtime/byte_bound.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"
#include "session/agent_failure.hpp"

namespace tidewharf {

using namespace asio::experimental::awaitable_operators;

namespace {

Task<AgentAnswer> closed_session_answer() {
  co_return AgentAnswer::error(agent_error_object(-32000, "The session is closed."));
}

void hold_early_message(StartupContext& context, nlohmann::json message, std::size_t bytes) {
  if (passes_bound(context.early_bytes, bytes, limit_bytes("startup_message_bytes"))) {
    log::warn(log::Target::Session, start_flooded(), {{"agent", std::string(agent_name(context.agent))}});
    context.flooded = true;
    context.early_messages.clear();
    context.early_bytes = 0;
    context.flood.notify_all();
    return;
  }
  context.early_bytes += bytes;
  context.early_messages.push_back(EarlyMessage{std::move(message), bytes});
}

}  // namespace

std::string start_flooded() {
  return "The agent wrote more than " + size_text(limit_bytes("startup_message_bytes")) +
         " while its session was starting.";
}

nlohmann::json take_early_message(StartupContext& context) {
  EarlyMessage first = std::move(context.early_messages.front());
  context.early_messages.pop_front();
  context.early_bytes -= first.bytes;
  return std::move(first.message);
}

Task<void> until_flooded(StartupContext& context) {
  while (!context.flooded) co_await context.flood.wait();
}

MessageCallback agent_message_router(std::shared_ptr<StartupContext> context) {
  return [context](nlohmann::json message, std::size_t bytes) -> Task<void> {
    // The start-up is failing and its agent being ended: what it still says
    // goes nowhere.
    if (context->flooded) return {};
    std::shared_ptr<Session> session = context->session_slot.lock();
    // Behind messages already held, a message waits too: the session exists
    // some while (the Claude Code sandbox configuration) before the held ones
    // are handled, and going ahead of them would put a reply above its prompt.
    if (!session || !context->early_messages.empty() ||
        (agent_traits(context->agent).messages_wait_while_starting && std::holds_alternative<agent_state::Starting>(session->agent_state))) {
      hold_early_message(*context, std::move(message), bytes);
      return {};
    }
    if (context->handle_at_once && context->handle_at_once(*session, message)) return {};
    return forward_agent_message(context->handle_message, std::move(message), std::move(session));
  };
}

RequestHandler answer_with_session(std::shared_ptr<StartupContext> context) {
  return [context](nlohmann::json arguments) -> Task<AgentAnswer> {
    std::shared_ptr<Session> session = context->session_slot.lock();
    if (!session) return closed_session_answer();
    return context->handle_message(std::move(session), std::move(arguments));
  };
}

Task<void> forward_agent_message(AgentMessageHandler handle, nlohmann::json message, std::shared_ptr<Session> session) {
  if (!session) co_return;
  (void)co_await handle(std::move(session), std::move(message));
}

ExitCallback notify_agent_exit(std::shared_ptr<StartupContext> context, OneShotSender<ExitNotice> notice) {
  // The sender lives only in this callback: when the process channel drops
  // it uncalled (no process was started), the start-up learns that no notice
  // will come.
  auto sender = std::make_shared<OneShotSender<ExitNotice>>(std::move(notice));
  return [context, sender](ExitOutcome outcome, std::string diagnostics) {
    std::shared_ptr<Session> session = context->session_slot.lock();
    if (session && (session->process || !std::holds_alternative<agent_state::Starting>(session->agent_state))) {
      handle_agent_exit(*session, outcome, diagnostics);
      (void)sender->send(ExitNotice{std::move(outcome), std::nullopt});
      return;
    }
    (void)sender->send(ExitNotice{std::move(outcome), std::move(diagnostics)});
  };
}

Task<void> watch_process_shutdown(ShutdownReceiver shutdown, OneShotReceiver<ExitNotice> notice,
                                  std::weak_ptr<Session> session, std::weak_ptr<JsonProcess> process) {
  auto first = co_await (until_shutdown(shutdown) || notice.receive());
  if (first.index() != 0) co_return;
  auto live_session = session.lock();
  auto live_process = process.lock();
  if (live_session && live_process && live_session->process == live_process) fail_pending_operations(*live_session);
}

}  // namespace tidewharf
