/*
 * Asks Codex for a thread that the session does not fully have yet. The request is recorded as a
 * pending operation, and loading_requested scans those records, so repeated calls do not send
 * twice while a reply is outstanding. A thread that is present and not loading needs nothing.
 */
#include "agent_messages/read_codex_thread.hpp"

#include <variant>

#include "agent_messages/message_readers.hpp"
#include "runtime/json_readers.hpp"
#include "session/send_agent_request.hpp"
#include "session/status_flags.hpp"

namespace tidewharf {
namespace {

bool loading_requested(const Session& session, const std::string& thread_id) {
  for (const auto& [id, operation] : session.pending_operations) {
    const bool carries = std::visit(
        [&](const auto& kind) {
          using Kind = std::decay_t<decltype(kind)>;
          // A history page or a child turn status request for the thread also holds back a new
          // request, not just a read or a resume.
          if constexpr (std::is_same_v<Kind, pending::HistoryPage> || std::is_same_v<Kind, pending::ReadThread> ||
                        std::is_same_v<Kind, pending::ResumeThread> || std::is_same_v<Kind, pending::ChildTurnStatus>) {
            return kind.thread_id == thread_id;
          } else {
            return false;
          }
        },
        operation);
    if (carries) return true;
  }
  return false;
}

}  // namespace

Result<void> read_codex_thread(Session& session, const std::string& thread_id) {
  if (session.closed_threads.contains(thread_id) || loading_requested(session, thread_id)) return {};
  Result<void> sent;
  if (!has_thread(session, thread_id)) {
    sent = send_agent_request(session, "thread/read", {{"threadId", thread_id}, {"includeTurns", false}},
                              pending::ReadThread{thread_id});
  } else if (is_true(json_member(session.document, "threads")[thread_id], "is_loading")) {
    sent = send_agent_request(session, "thread/resume", {{"threadId", thread_id}, {"excludeTurns", true}},
                              pending::ResumeThread{thread_id});
  } else {
    return {};
  }
  // A failed send returns here, so the flags are refreshed only after a request went out.
  if (!sent) return sent;
  return refresh_status_flags(session);
}

}  // namespace tidewharf
