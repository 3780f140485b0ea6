#include "session/session_loop.hpp"

#include <optional>
#include <string>

#include "agent_config/handle_agent_reply.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/log.hpp"
#include "session/agent_failure.hpp"
#include "session/publish_patch.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

// Whom a failed reply handling concerns, read before the handling takes the
// operation out of the map.
struct ReplyConcern {
  std::optional<std::string> child_thread;
  // Work that does not hold back the main thread.
  bool background = false;
};

ReplyConcern concern_of(const Session& session, std::uint64_t operation_id) {
  ReplyConcern concern;
  auto found = session.pending_operations.find(operation_id);
  if (found == session.pending_operations.end()) return concern;
  const PendingOperation& operation = found->second;
  concern.background = operation_leaves_thread_alone(operation, session.conversation_id);
  std::visit(
      [&](const auto& op) {
        using Op = std::decay_t<decltype(op)>;
        if constexpr (std::is_same_v<Op, pending::HistoryPage> || std::is_same_v<Op, pending::ReadThread> ||
                      std::is_same_v<Op, pending::ResumeThread> || std::is_same_v<Op, pending::ChildTurnStatus> ||
                      std::is_same_v<Op, pending::ReadImage>) {
          if (op.thread_id != session.conversation_id) concern.child_thread = op.thread_id;
        }
      },
      operation);
  return concern;
}

void report_invalid_data(Session& session, const Error& failure) {
  report_agent_failure(session, failure.with_kind(ErrorKind::InvalidData));
}

void refresh_or_report(Session& session) {
  if (auto refreshed = refresh_status_flags(session); !refreshed) report_invalid_data(session, refreshed.error());
}

void route_reply_failure(Session& session, const ReplyConcern& concern, const Error& failure) {
  if (concern.child_thread) {
    const std::string& thread_id = *concern.child_thread;
    if (json_member(session.document, "threads").contains(thread_id)) {
      auto shown = set_thread_error(session, thread_id, failure.message());
      if (shown) shown = publish_patch(session, {replace_op(thread_pointer(thread_id) + "/is_loading", false)});
      if (!shown) report_invalid_data(session, shown.error());
    }
    // A thread that was closed, or never added, has nothing to show it on.
    refresh_or_report(session);
    return;
  }
  if (concern.background) {
    log::warn(log::Target::Session, "Could not load Codex child threads.", {{"error", failure.display()}});
    refresh_or_report(session);
    return;
  }
  report_invalid_data(session, failure);
}

}  // namespace

Task<void> complete_agent_request(ReplyTaskInput input) {
  Result<nlohmann::json> outcome = co_await await_reply(std::move(input.reply));
  // The follow-up requests of the multi-step changes (a Copilot model change,
  // a Claude Code or Copilot approval-mode change) belong here, before the
  // outcome is handed on.
  std::shared_ptr<Session> session = input.session.lock();
  if (!session) co_return;
  const ReplyConcern concern = concern_of(*session, input.operation_id);
  auto handled = handle_agent_reply(*session, input.operation_id, std::move(outcome));
  if (!handled) route_reply_failure(*session, concern, handled.error());
}

}  // namespace tidewharf
