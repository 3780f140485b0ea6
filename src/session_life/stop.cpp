#include "session_life/stop.hpp"

#include <cstdint>
#include <utility>

#include "agent/agent_reply_limit.hpp"
#include "agent_messages/interrupt_codex_turn.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/sleep.hpp"
#include "runtime/spawn_task.hpp"
#include "session/agent_failure.hpp"
#include "session/answer_pending_permissions.hpp"
#include "session/pending_operation.hpp"
#include "session/send_agent_request.hpp"
#include "session/status_flags.hpp"
#include "session/watch_interrupt_reply.hpp"
#include "session_life/life_dialect.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

void report_stop_failure(Session& session, const Error& error, ErrorKind kind) {
  report_agent_failure(session, Error(error.message(), kind));
}

bool can_stop_thread(const Session& session, const std::string& thread_id) {
  const json& thread = json_member(json_member(session.document, "threads"), thread_id);
  return json_member(thread, "can_stop") == true;
}

bool compaction_pending(const Session& session) {
  for (const auto& [id, operation] : session.pending_operations) {
    if (std::holds_alternative<pending::Compact>(operation)) return true;
  }
  return false;
}

// A child thread's stop request is sent: the thread shows it stopping.
void settle_child_stop(Session& session, Result<void> sent, ErrorKind kind) {
  if (sent) sent = refresh_status_flags(session);
  if (!sent) report_stop_failure(session, sent.error(), kind);
}

// Codex names a turn in its answer to the turn's start, or as the turn
// starts, and its interrupt needs the name. A stop that still has none by
// the time an interrupt would have had to be answered (the start unanswered,
// a compaction answered without a name, or work Codex reported on its own
// without one) is taken for stuck, as one that leaves an interrupt
// unanswered: the turn works on, and nothing else can stop it.
Task<void> end_unless_turn_named(std::weak_ptr<Session> weak, std::weak_ptr<JsonProcess> agent, std::uint64_t stop) {
  const ReplyLimit limit = agent_stop_limit();
  co_await sleep_for(limit.within);
  std::shared_ptr<Session> session = weak.lock();
  if (!session || !session->process || session->process != agent.lock()) co_return;
  const auto* stopping = std::get_if<agent_state::Stopping>(&session->agent_state);
  if (stopping == nullptr || stopping->turn_id || codex_protocol(*session).unnamed_turn_stops != stop) co_return;
  report_agent_failure(*session, limit.failure);
}

}  // namespace

void cancel_child_task(Session& session, const std::string& thread_id) {
  auto sent = send_agent_request(session, "session.tasks.cancel",
                                 json{{"id", thread_id}, {"sessionId", session.conversation_id}},
                                 pending::Interrupt{thread_id, ""});
  settle_child_stop(session, std::move(sent), ErrorKind::Other);
}

void interrupt_child_turn(Session& session, const std::string& thread_id) {
  const std::optional<std::string>* turn = thread_turn(session, thread_id);
  if (turn == nullptr || !*turn) return;
  const std::string turn_id = **turn;
  auto sent = send_agent_request(session, "turn/interrupt", json{{"threadId", thread_id}, {"turnId", turn_id}},
                                 pending::Interrupt{thread_id, turn_id});
  settle_child_stop(session, std::move(sent), ErrorKind::BrokenPipe);
}

void interrupt_claude_turn(Session& session, const std::optional<std::string>&) {
  if (!session.process) {
    return report_agent_failure(session, Error("The agent process is not running.", ErrorKind::BrokenPipe));
  }
  // The interrupt's answer changes nothing that the turn's end will not
  // show, so only a refusal is looked at.
  spawn_task(
      watch_interrupt_reply(session.self_handle,
                            send_limited_request(*session.process, "interrupt", json::object(), agent_stop_limit())));
}

void interrupt_codex_session_turn(Session& session, const std::optional<std::string>& turn_id) {
  // Without a turn id the translation interrupts the turn once Codex names it.
  if (!turn_id) {
    if (session.process) {
      const std::uint64_t stop = ++codex_protocol(session).unnamed_turn_stops;
      spawn_task(end_unless_turn_named(session.self_handle, session.process, stop));
    }
    return;
  }
  if (auto sent = interrupt_codex_turn(session, *turn_id); !sent) report_stop_failure(session, sent.error(), ErrorKind::BrokenPipe);
}

void abort_copilot_turn(Session& session, const std::optional<std::string>&) {
  const char* method = compaction_pending(session) ? "session.history.abortManualCompaction" : "session.abort";
  auto sent = send_agent_request(session, method, json{{"sessionId", session.conversation_id}},
                                 pending::Interrupt{session.conversation_id, ""});
  if (!sent) report_stop_failure(session, sent.error(), ErrorKind::Other);
}

void cancel_acp_turn(Session& session, const std::optional<std::string>&) {
  if (session.process) {
    send_notification(*session.process, "session/cancel", json{{"sessionId", session.conversation_id}});
  }
}

void stop(Session& session, const std::optional<std::string>& thread_id) {
  const LifeDialect& dialect = life_dialect(session.agent);
  if (thread_id && *thread_id != session.conversation_id) {
    if (can_stop_thread(session, *thread_id)) dialect.stop_child_thread(session, *thread_id);
    return;
  }
  session.denied_turns.erase(session.conversation_id);
  auto* running = std::get_if<agent_state::Running>(&session.agent_state);
  if (running == nullptr) return;
  const std::optional<std::string> turn_id = running->turn_id;
  session.agent_state = agent_state::Stopping{turn_id};
  if (dialect.stop_gives_up_permissions) answer_pending_permissions(session, std::nullopt, std::nullopt);
  if (auto refreshed = refresh_status_flags(session); !refreshed) {
    return report_stop_failure(session, refreshed.error(), ErrorKind::InvalidData);
  }
  dialect.stop_turn(session, turn_id);
}

}  // namespace tidewharf
