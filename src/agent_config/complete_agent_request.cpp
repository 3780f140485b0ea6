#include "session/session_loop.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include "agent/agent_kind.hpp"
#include "agent/agent_reply_limit.hpp"
#include "agent_config/config_dialect.hpp"
#include "agent_config/handle_agent_reply.hpp"
#include "agent_config/working_directory_path.hpp"
#include "platform/path_text.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/log.hpp"
#include "session/agent_failure.hpp"
#include "session/publish_patch.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// A Copilot model switch is confirmed together with the model list it
// leaves on offer: the list is asked for here and handed on with the switch.
Task<Result<json>> complete_copilot_model_change(const ReplyTaskInput& input, json switched) {
  if (is_true(switched, "deferred")) co_return Error("Copilot deferred the requested model change.");
  if (switched.is_null()) switched = json::object();
  // The list has nowhere to go in a reply of another shape.
  if (!switched.is_object()) co_return Error("Copilot returned an invalid model change.");
  json list_params = {{"sessionId", input.conversation_id}};
  auto listed = co_await ask_agent(*input.process, "session.model.list", std::move(list_params));
  if (!listed) co_return std::move(listed).error();
  switched["models"] = std::move(*listed);
  co_return switched;
}

Task<Result<json>> complete_approval_change(const ReplyTaskInput& input, json first) {
  // Arguments are named: g++ 12 destroys a temporary inside a co_await
  // expression twice.
  std::filesystem::path directory = platform::path_from_text(input.approval->cwd);
  auto cwd = co_await canonical_working_directory(std::move(directory));
  if (!cwd) co_return std::move(cwd).error();
  auto apply = config_dialect(input.agent).apply_approval;
  // Only the kinds whose change begins with a settings read come here.
  if (!apply) co_return first;
  co_return co_await apply(input, first, *cwd);
}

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
      // Kept, so that the thread's next turn shows it again.
      if (auto* codex = std::get_if<protocol::Codex>(&session.protocol)) codex->thread_texts[thread_id] = failure.message();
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
  Result<json> outcome = co_await await_reply(std::move(input.reply));
  // A change that one reply cannot settle is followed up here: each step's
  // answer is checked, and the first that fails is the outcome. Nothing that
  // the agent already applied is undone.
  if (outcome && input.copilot_model_change) {
    outcome = co_await complete_copilot_model_change(input, std::move(*outcome));
  } else if (outcome && input.approval) {
    outcome = co_await complete_approval_change(input, std::move(*outcome));
  }
  if (auto echo = config_dialect(input.agent).echo_reply; echo && outcome) {
    outcome = co_await echo(input, std::move(*outcome));
  }
  std::shared_ptr<Session> session = input.session.lock();
  if (!session) co_return;
  if (!outcome && is_unanswered(outcome.error())) {
    auto found = session->pending_operations.find(input.operation_id);
    if (found == session->pending_operations.end() || !only_reads(found->second)) {
      // Whether the agent took the request is not known: it is taken for
      // stuck, its process ends and the session shows why, as after any
      // failure of the agent. A process that is no longer the session's has
      // ended already.
      if (session->process == input.process) report_agent_failure(*session, outcome.error());
      co_return;
    }
    log::warn(log::Target::Session, "The agent did not answer a read.",
              {{"agent", std::string(agent_name(input.agent))}, {"operation_id", std::to_string(input.operation_id)}});
    outcome = Error(outcome.error().message(), ErrorKind::Other);
  }
  const ReplyConcern concern = concern_of(*session, input.operation_id);
  auto handled = handle_agent_reply(*session, input.operation_id, std::move(outcome));
  if (!handled) route_reply_failure(*session, concern, handled.error());
}

}  // namespace tidewharf
