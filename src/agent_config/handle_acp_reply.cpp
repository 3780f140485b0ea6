#include "agent_config/handle_acp_reply.hpp"

#include <string>
#include <utility>

#include "agent_messages/message_images.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/log.hpp"
#include "session/answer_pending_permissions.hpp"
#include "session/queue_entry.hpp"
#include "session/session_loop.hpp"
#include "session/status_flags.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// Whether a stop reason ends the turn early; none for a reason ACP does not define.
std::optional<bool> ends_early(std::string_view reason) {
  if (reason == "end_turn" || reason == "refusal") return false;
  if (reason == "cancelled" || reason == "max_tokens" || reason == "max_turn_requests") return true;
  return std::nullopt;
}

// The reply to `session/prompt` comes when the turn is over.
Result<void> prompt_reply(Session& session, const pending::Prompt& prompt, const Result<json>& outcome) {
  acp_protocol(session).streaming_message_id.reset();
  std::optional<std::string> failure;
  bool early = true;
  if (outcome) {
    const json& reason = json_member(*outcome, "stopReason");
    if (!reason.is_string()) return Error("ACP ended a response without a stop reason.");
    auto is_early = ends_early(reason.get_ref<const std::string&>());
    if (!is_early) return Error("ACP returned an unsupported stop reason: " + reason.get<std::string>());
    early = *is_early;
  } else {
    failure = outcome.error().message();
  }
  const bool stopping = std::holds_alternative<agent_state::Stopping>(session.agent_state);
  session.last_turn_incomplete = early || stopping;
  // A stop that came from a denied tool lets the queue go on.
  const bool may_dispatch = !stopping || session.denied_turns.contains(session.conversation_id);
  session.agent_state = agent_state::Idle{};
  answer_pending_permissions(session, std::nullopt, std::nullopt);
  session.denied_turns.erase(session.conversation_id);
  for (const std::string& id : prompt.queue_entry_ids) {
    if (auto removed = remove_queue_entry(session, id); !removed) return removed;
  }
  if (auto shown = set_thread_error(session, session.conversation_id, failure); !shown) return shown;
  if (auto loaded = load_message_images(session, session.conversation_id, nullptr); !loaded) return loaded;
  if (!failure && may_dispatch) dispatch_queued_message(session);
  return refresh_status_flags(session);
}

}  // namespace

Result<void> handle_acp_reply(Session& session, std::uint64_t operation_id, PendingOperation operation,
                              Result<json> outcome) {
  if (auto entry = queue_entry_of(operation); entry && is_settings_change(operation)) {
    if (auto removed = remove_queue_entry(session, *entry); !removed) return removed;
    if (!outcome) {
      if (auto shown = set_thread_error(session, session.conversation_id, outcome.error().message()); !shown) {
        return shown;
      }
    } else {
      dispatch_queued_message(session);
    }
    return refresh_status_flags(session);
  }
  if (const auto* prompt = std::get_if<pending::Prompt>(&operation)) return prompt_reply(session, *prompt, outcome);
  // A kind ACP never gets: the reply tells nothing about the conversation,
  // and the operation stays for whatever does answer it.
  session.pending_operations.emplace(operation_id, std::move(operation));
  log::debug(log::Target::Session, "Dropped an agent reply without its operation.",
             {{"agent", std::string(agent_name(session.agent))}, {"operation_id", std::to_string(operation_id)}});
  return {};
}

}  // namespace tidewharf
