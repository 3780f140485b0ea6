/*
 * Settles one reply from Copilot, choosing the handling by the kind of the pending operation. The
 * replies to a prompt and to a compaction end the agent's work: the session becomes idle, the
 * entries leave the queue, open tools may be closed, and the queue goes on if the outcome allows
 * it. A settings change first takes the requested value out of the queue and then checks it
 * against the reply. For settings, a request that failed is shown to the user, while a reply that
 * does not confirm the change is returned as an error.
 */
#include "agent_config/handle_copilot_reply.hpp"

#include <string>
#include <utility>
#include <vector>

#include "agent_config/copilot_model_choices.hpp"
#include "agent_messages/thread_messages.hpp"
#include "json_process/unicode_space.hpp"
#include "records/message.hpp"
#include "records/title.hpp"
#include "runtime/json_readers.hpp"
#include "session/agent_failure.hpp"
#include "session/answer_pending_permissions.hpp"
#include "session/publish_patch.hpp"
#include "session/queue_entry.hpp"
#include "session/session_loop.hpp"
#include "session/set_tool_status.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;
using Outcome = Result<json>;

// Refers into the session's document, so the result must not be kept across a patch. settle_tools
// is done with it before its operations are published.
const json& main_messages(const Session& session) {
  return json_member(json_member(json_member(session.document, "threads"), session.conversation_id), "messages");
}

// Six status operations for every tool of the main thread that `picks`.
template <class Pick>
std::vector<PatchOperation> settle_tools(const Session& session, ToolStatus status, Pick picks) {
  // Only collects the operations; the caller publishes them together, so the tools change in one
  // patch. A thread without a message list gives none.
  std::vector<PatchOperation> operations;
  const json& messages = main_messages(session);
  if (!messages.is_array()) return operations;
  for (std::size_t index = 0; index < messages.size(); ++index) {
    if (!picks(messages[index])) continue;
    // The tool is addressed by its position among all messages, not among the picked ones.
    auto settled = set_tool_status(session.conversation_id, index, status);
    operations.insert(operations.end(), std::make_move_iterator(settled.begin()), std::make_move_iterator(settled.end()));
  }
  return operations;
}

// Having no tool to settle is a normal case and must not cause an empty patch.
Result<void> publish_if_any(Session& session, std::vector<PatchOperation> operations) {
  if (operations.empty()) return {};
  return publish_patch(session, std::move(operations));
}

// The thinking mark belongs to the main thread, the unread mark to the whole session.
Result<void> end_of_turn_marks(Session& session) {
  return publish_patch(session, {replace_op(thread_pointer(session.conversation_id) + "/is_thinking", false),
                                 replace_op("/unread", true)});
}

// The reply to `session.send` comes when the turn is over.
Result<void> copilot_prompt_reply(Session& session, const pending::Prompt& prompt, const Outcome& outcome) {
  // A stop that came from a denied tool lets the queue go on.
  const bool denied = session.denied_turns.erase(session.conversation_id) > 0;
  // Must be read before the state is set to idle two lines down, as the rest of the function
  // depends on it.
  const bool stopping = std::holds_alternative<agent_state::Stopping>(session.agent_state);
  session.last_turn_incomplete = !outcome || stopping;
  session.agent_state = agent_state::Idle{};
  // When the session was stopping, no thread is named here; otherwise the main thread is.
  answer_pending_permissions(session, stopping ? std::nullopt : std::optional<std::string>(session.conversation_id),
                             std::nullopt);
  for (const std::string& id : prompt.queue_entry_ids) {
    if (auto removed = remove_queue_entry(session, id); !removed) return removed;
  }
  // The turn is over, so a tool still open is marked as cancelled. Compaction tools are left out,
  // since compact_reply deals with those.
  auto given_up = settle_tools(session, ToolStatus::Cancelled,
                               [](const json& message) { return is_open_tool(message) && is_non_compact_tool(message); });
  if (auto published = publish_if_any(session, std::move(given_up)); !published) return published;
  // An error that arrives during a stop is not shown, because the turn was being ended anyway.
  if (!outcome && !stopping) {
    if (auto shown = set_thread_error(session, session.conversation_id, outcome.error().message()); !shown) return shown;
  }
  if (auto marked = end_of_turn_marks(session); !marked) return marked;
  // The queue goes on after a normal end and also after a failure. It waits only after a stop
  // without a denied tool.
  if (!stopping || denied) dispatch_queued_message(session);
  return refresh_status_flags(session);
}

// The value a settings command asked for, once its entry has left the
// queue: the change has been answered either way.
Result<std::string> take_requested_value(Session& session, const std::string& entry_id) {
  // The value is read before the entry is removed, because it is kept nowhere else that this file
  // reads.
  auto requested = queue_value(session, entry_id);
  if (!requested) return Error("The Copilot setting change is missing from the queue.");
  if (auto removed = remove_queue_entry(session, entry_id); !removed) return std::move(removed).error();
  return std::move(*requested);
}

// Unlike show_confirmed, this does not dispatch, so a refused change does not itself set the queue
// going again.
Result<void> show_on_main_thread(Session& session, const Error& error) {
  if (auto shown = set_thread_error(session, session.conversation_id, error.message()); !shown) return shown;
  return refresh_status_flags(session);
}

// A confirmed change is shown, and the queue goes on.
Result<void> show_confirmed(Session& session, std::vector<PatchOperation> operations) {
  // The new setting is in the document before the next message is dispatched.
  if (auto published = publish_patch(session, std::move(operations)); !published) return published;
  dispatch_queued_message(session);
  return refresh_status_flags(session);
}

Result<void> model_reply(Session& session, const std::string& entry_id, const Outcome& outcome) {
  auto requested = take_requested_value(session, entry_id);
  if (!requested) return std::move(requested).error();
  if (!outcome) return show_on_main_thread(session, outcome.error());
  const json& reply = *outcome;
  const json& model_id = json_member(reply, "modelId");
  // A deferred change counts as not confirmed, and so does any other model: if "a" was asked for
  // and the reply names "b", nothing is published. A missing id fails the comparison too.
  if (is_true(reply, "deferred") || model_id != *requested) return Error("Copilot did not confirm the selected model.");
  const json& list = json_member(json_member(reply, "models"), "list");
  if (!list.is_array()) return Error("Copilot did not return its models.");
  const std::string thread = thread_pointer(session.conversation_id);
  // Model, effort and both lists come from the same reply and go out in one patch, so the efforts
  // on offer fit the model shown. A reply without a text for the effort sets it to null.
  return show_confirmed(
      session, {replace_op(thread + "/model", model_id),
                replace_op(thread + "/effort", text_or_null(json_member(json_member(reply, "modelState"), "reasoningEffort"))),
                replace_op("/available_models", copilot_model_ids(list)),
                replace_op("/available_efforts", copilot_effort_choices(list, model_id))});
}

Result<void> effort_reply(Session& session, const std::string& entry_id, const Outcome& outcome) {
  auto requested = take_requested_value(session, entry_id);
  if (!requested) return std::move(requested).error();
  if (!outcome) return show_on_main_thread(session, outcome.error());
  const json& effort = json_member(*outcome, "reasoningEffort");
  // A reply without an effort also ends here, as a missing value does not equal the requested
  // text.
  if (effort != *requested) return Error("Copilot did not confirm the selected reasoning effort.");
  return show_confirmed(session, {replace_op(thread_pointer(session.conversation_id) + "/effort", effort)});
}

// When the request fails, the mode is cleared before the failure is reported, so the document does
// not go on showing a mode nobody has confirmed.
Result<void> approval_reply(Session& session, const std::string& entry_id, const Outcome& outcome) {
  auto requested = take_requested_value(session, entry_id);
  if (!requested) return std::move(requested).error();
  if (!outcome) {
    if (auto cleared = publish_patch(session, {replace_op("/approval_mode", nullptr)}); !cleared) return cleared;
    report_agent_failure(session, Error("Could not confirm Copilot permissions. " + outcome.error().display()));
    return refresh_status_flags(session);
  }
  if (!is_true(*outcome, "success")) return Error("Copilot did not confirm the permission change.");
  // Only a success flag is read from the reply, so the mode shown is the one that was requested.
  return show_confirmed(session, {replace_op("/approval_mode", *requested)});
}

// The title of a `/rename` entry: its text after the command word, which
// may follow the word without a blank.
std::optional<std::string> rename_title(const Session& session, const std::string& entry_id) {
  const json& queue = json_member(session.document, "queue");
  if (!queue.is_array()) return std::nullopt;
  for (const json& entry : queue) {
    if (!has_text(entry, "id", entry_id)) continue;
    auto text = string_member(entry, "text");
    // An entry without a text, or with one that is no `/rename` command, gives the same result as
    // a missing entry, and rename_reply reports it as missing.
    if (!text) return std::nullopt;
    std::string_view trimmed = trim_unicode_space(*text);
    if (!trimmed.starts_with("/rename")) return std::nullopt;
    // Skips the 7 characters of "/rename". "  /rename  New name " gives "New name", "/renameNew"
    // gives "New", and "/rename" alone gives an empty title rather than no value. The copy is
    // needed because the view points into the local `text`.
    return std::string(trim_unicode_space(trimmed.substr(7)));
  }
  return std::nullopt;
}

// The title has to be worked out before the entry is removed, since the reply does not supply it.
Result<void> rename_reply(Session& session, const std::string& entry_id, const Outcome& outcome) {
  auto title = rename_title(session, entry_id);
  if (!title) return Error("The Copilot title change is missing from the queue.");
  if (auto removed = remove_queue_entry(session, entry_id); !removed) return removed;
  if (!outcome) return show_on_main_thread(session, outcome.error());
  return show_confirmed(session, {replace_op("/title", title_text(*title))});
}

Result<void> compact_reply(Session& session, const std::string& entry_id, const Outcome& outcome) {
  // Kept from before the state becomes idle: it decides below how the tool is marked and whether
  // the failure is shown.
  const bool stopping = std::holds_alternative<agent_state::Stopping>(session.agent_state);
  session.agent_state = agent_state::Idle{};
  if (auto removed = remove_queue_entry(session, entry_id); !removed) return removed;
  // Joins two kinds of failure, a request that failed and a reply without success, so that both
  // take the same path below.
  std::optional<std::string> failure;
  if (!outcome) {
    failure = outcome.error().message();
  } else if (!is_true(*outcome, "success")) {
    failure = "Copilot did not complete context compaction.";
  } else if (const json* window = find_member(*outcome, "contextWindow")) {
    const std::string thread = thread_pointer(session.conversation_id);
    // A count that is missing from the window becomes null. If the reply has no window at all,
    // this branch is not entered and the old counts stay.
    if (auto published = publish_patch(session, {replace_op(thread + "/context_tokens", number_or_null(json_member(*window, "currentTokens"))),
                                                 replace_op(thread + "/context_limit", number_or_null(json_member(*window, "tokenLimit")))});
        !published) {
      return published;
    }
  }
  // Only a failure closes the running compaction tool here: as cancelled during a stop, as failed
  // otherwise.
  if (failure) {
    auto ended = settle_tools(session, stopping ? ToolStatus::Cancelled : ToolStatus::Failed, [](const json& message) {
      return has_text(message, "name", "compact") && is_true(message, "running");
    });
    if (auto published = publish_if_any(session, std::move(ended)); !published) return published;
  }
  if (auto marked = end_of_turn_marks(session); !marked) return marked;
  // Stricter than the end of a prompt: a failed compaction shows its error and does not dispatch.
  // During a stop neither happens.
  if (!stopping) {
    if (failure) {
      if (auto shown = set_thread_error(session, session.conversation_id, *failure); !shown) return shown;
    } else {
      dispatch_queued_message(session);
    }
  }
  return refresh_status_flags(session);
}

Result<void> interrupt_reply(Session& session, const pending::Interrupt& interrupt, const Outcome& outcome) {
  // For the main thread the reply changes no state. The session becomes idle when the reply to the
  // prompt or the compaction itself arrives.
  if (interrupt.thread_id == session.conversation_id) {
    if (!outcome) return outcome.error();
    return refresh_status_flags(session);
  }
  const std::string& thread = interrupt.thread_id;
  if (!outcome) {
    // A sub-agent's failure is shown on its own thread, so the main thread is not marked with it.
    if (auto shown = set_thread_error(session, thread, outcome.error().message()); !shown) return shown;
  } else if (is_true(*outcome, "cancelled")) {
    // Permissions still open for the sub-agent are dealt with first, and then it is shown as no
    // longer active.
    answer_pending_permissions(session, thread, std::nullopt);
    const std::string pointer = thread_pointer(thread);
    if (auto published = publish_patch(session, {replace_op(pointer + "/is_active", false),
                                                 replace_op(pointer + "/is_thinking", false)});
        !published) {
      return published;
    }
  } else if (auto shown = set_thread_error(session, thread, "Copilot did not stop this sub-agent."); !shown) {
    return shown;
  }
  return refresh_status_flags(session);
}

}  // namespace

Result<void> handle_copilot_reply(Session& session, std::uint64_t, PendingOperation operation, Result<json> outcome) {
  return std::visit(
      [&](const auto& op) -> Result<void> {
        using Kind = std::decay_t<decltype(op)>;
        // The tests must be `if constexpr`, because the kinds have different fields: a prompt has
        // `queue_entry_ids`, the settings have `queue_entry_id`, and an interrupt is read through
        // its `thread_id`.
        if constexpr (std::is_same_v<Kind, pending::Prompt>) {
          return copilot_prompt_reply(session, op, outcome);
        } else if constexpr (std::is_same_v<Kind, pending::SetModel>) {
          return model_reply(session, op.queue_entry_id, outcome);
        } else if constexpr (std::is_same_v<Kind, pending::SetEffort>) {
          return effort_reply(session, op.queue_entry_id, outcome);
        } else if constexpr (std::is_same_v<Kind, pending::SetApprovalMode>) {
          return approval_reply(session, op.queue_entry_id, outcome);
        } else if constexpr (std::is_same_v<Kind, pending::Rename>) {
          return rename_reply(session, op.queue_entry_id, outcome);
        } else if constexpr (std::is_same_v<Kind, pending::Compact>) {
          return compact_reply(session, op.queue_entry_id, outcome);
        } else if constexpr (std::is_same_v<Kind, pending::Interrupt>) {
          return interrupt_reply(session, op, outcome);
        } else {
          // A kind without a branch still compiles and gives this error only at run time, so
          // adding a kind to the variant does not point here by itself.
          return Error("This Copilot operation is not implemented.");
        }
      },
      operation);
}

}  // namespace tidewharf
