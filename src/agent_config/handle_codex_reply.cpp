/*
 * Settles one reply from Codex against the pending operation it answers. apply_reply picks the
 * handling by operation kind and returns a Closing, which tells the last two steps, finish_loading
 * and close_operation, what is left to do. The operation arrives already taken out of the
 * session's pending operations. Where a later notification from Codex completes it, the handling
 * puts it back under the same id, and its queue entry stays in place until then. An error returned
 * by a kind skips both last steps.
 */
#include "agent_config/handle_codex_reply.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent_config/codex_history_replies.hpp"
#include "agent_config/model_list_bound.hpp"
#include "agent_messages/codex_settings.hpp"
#include "agent_messages/interrupt_codex_turn.hpp"
#include "runtime/json_readers.hpp"
#include "runtime/log.hpp"
#include "session/publish_patch.hpp"
#include "session/queue_entry.hpp"
#include "session/next_page.hpp"
#include "session/send_agent_request.hpp"
#include "session/session_loop.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

// What a kind's handling leaves for the closing steps.
struct Closing {
  // The command that has been answered and is to leave the queue. Without a value the queue is
  // left alone, as when the operation goes on under another request.
  std::optional<std::string> entry_to_remove;
  // Becomes the error of the main thread. Having this or an entry to remove is what
  // close_operation counts as work, and only then may it dispatch the next message.
  std::optional<std::string> failure_text;
  bool returned = false;  // the kind settled everything itself
};

// Not the same as an empty Closing: this one ends handle_codex_reply at once, while an empty one
// still runs finish_loading and refreshes the status flags.
Closing settled() { return Closing{std::nullopt, std::nullopt, true}; }

// Relies on the id being free, since emplace does not overwrite an operation already stored under
// it.
void put_back(Session& session, std::uint64_t operation_id, PendingOperation operation) {
  session.pending_operations.emplace(operation_id, std::move(operation));
}

// Returns a copy, so a reference into the result must not outlive the expression that made the
// call.
json main_thread(const Session& session) {
  return json_member(json_member(session.document, "threads"), session.conversation_id);
}

// One page of `model/list`: the models grow page by page, until the list
// is as long as a session offers; the efforts and Fast come from the entry
// of the main thread's model.
Result<Closing> model_page(Session& session, pending::ListModels operation, const json& reply) {
  const json& data = json_member(reply, "data");
  if (!data.is_array()) return Error("Codex did not return its model list.");
  // Starting from the document's list is what joins the pages: each page is published before the
  // next one is asked for.
  json models = json_member(session.document, "available_models");
  if (!models.is_array()) models = json::array();
  ListBound room = model_list_bound();
  // Models from earlier pages are charged first, so the bound holds for the whole list and not for
  // each page. The result is ignored because these models are in the list already.
  for (const json& model : models) (void)room.take(model.is_string() ? model.get_ref<const std::string&>().size() : 0);
  bool cut = false;
  // Has to be a copy, because main_thread returns a temporary that is gone after this line.
  const json current = json_member(main_thread(session), "model");
  std::vector<PatchOperation> operations;
  for (const json& entry : data) {
    const json& model = json_member(entry, "model");
    if (!model.is_string()) return Error("Codex returned a model without a name.");
    // A model past the list's bound is left out, but its entry is still
    // read: it may be the main thread's.
    if (std::find(models.begin(), models.end(), model) == models.end()) {
      // Only models not yet listed get here, so a duplicate uses up no room. Once one does not
      // fit, no further page is asked for.
      if (room.take(model.get_ref<const std::string&>().size())) {
        models.push_back(model);
      } else {
        cut = true;
      }
    }
    // Only the entry of the main thread's model gives efforts and Fast. A page without that entry
    // adds no operation for them, so the document keeps the values it had.
    if (!current.is_string() || model != current) continue;
    const json& efforts = json_member(entry, "supportedReasoningEfforts");
    if (!efforts.is_array()) return Error("Codex returned invalid model effort choices.");
    json effort_list = json::array();
    for (const json& effort : efforts) {
      const json& value = json_member(effort, "reasoningEffort");
      if (!value.is_string()) return Error("Codex returned an invalid reasoning effort.");
      effort_list.push_back(value);
    }
    // Fast may be announced in two forms: as the id of an object in `serviceTiers`, or as a plain
    // element of `additionalSpeedTiers`. The second is read only if the first did not settle it,
    // and a missing array counts as no.
    bool fast = false;
    const json& tiers = json_member(entry, "serviceTiers");
    if (tiers.is_array()) {
      for (const json& tier : tiers) fast = fast || is_fast_tier(json_member(tier, "id"));
    }
    const json& speeds = json_member(entry, "additionalSpeedTiers");
    if (!fast && speeds.is_array()) {
      for (const json& speed : speeds) fast = fast || is_fast_tier(speed);
    }
    operations.push_back(replace_op("/available_efforts", std::move(effort_list)));
    operations.push_back(replace_op("/fast_available", fast));
  }
  operations.push_back(replace_op("/available_models", std::move(models)));
  // Comes after the loop has checked the whole page, so one invalid entry returns an error without
  // publishing half a page.
  if (auto done = publish_patch(session, std::move(operations)); !done) return std::move(done).error();
  if (auto done = refresh_status_flags(session); !done) return std::move(done).error();

  if (auto cursor = as_text(json_member(reply, "nextCursor")); cursor && !cut) {
    // A repeated cursor is an error, since following it could go round without end. Next sends the
    // request for the following page, and any other step ends the list here as cut.
    const PageStep step = next_page(operation, *cursor);
    if (step == PageStep::Repeated) return Error("Codex repeated the model-list page cursor.");
    if (step == PageStep::Next) {
      if (auto sent = send_agent_request(session, "model/list", {{"cursor", *cursor}, {"includeHidden", false}},
                                         std::move(operation));
          !sent) {
        return std::move(sent).error();
      }
      // The operation, with its queue entry, now belongs to the request for the next page, so
      // nothing may be removed yet.
      return Closing{};
    }
    cut = true;
  }
  if (cut) note_list_cut("model/list");
  // Only the last page releases the command, if there was one, that asked for the list.
  return Closing{operation.queue_entry_id, std::nullopt, false};
}

// A failed prompt takes all its entries out of the queue here, because Closing has room for one
// only; its text is left for close_operation to show. A successful reply only tells which turn was
// started, so the entries stay.
Result<Closing> prompt_reply(Session& session, std::uint64_t operation_id, pending::Prompt operation,
                             const Result<json>& outcome) {
  if (!outcome) {
    for (const std::string& entry : operation.queue_entry_ids) {
      if (auto removed = remove_queue_entry(session, entry); !removed) return std::move(removed).error();
    }
    return Closing{std::nullopt, outcome.error().message(), false};
  }
  // The id is accepted in two shapes: {"turnId": "t1"} or {"turn": {"id": "t1"}}.
  auto turn_id = as_text(json_member(*outcome, "turnId"));
  if (!turn_id) turn_id = as_text(json_member(json_member(*outcome, "turn"), "id"));
  if (!turn_id) return Error("Codex did not acknowledge the message with a turn ID.");
  // Fills in only a missing id; one that is already known is not overwritten.
  if (auto* running = std::get_if<agent_state::Running>(&session.agent_state); running && !running->turn_id) {
    running->turn_id = *turn_id;
  }
  if (auto* stopping = std::get_if<agent_state::Stopping>(&session.agent_state)) {
    if (!stopping->turn_id) stopping->turn_id = *turn_id;
    // The user pressed stop before Codex said which turn it started.
    const std::string stopped = *stopping->turn_id;
    // Passes a copy of the id, which stays valid even if the call changes the agent state it came
    // from.
    if (auto sent = interrupt_codex_turn(session, stopped); !sent) return std::move(sent).error();
  }
  // The echo of the message, or the end of its turn, completes the prompt.
  operation.turn_id = *turn_id;
  put_back(session, operation_id, std::move(operation));
  return Closing{};
}

// Picks the kind by the key that is present. Model is tested first, so settings with both a model
// and an effort count as a model change, and settings with neither count as a Fast change.
PendingOperation settings_kind_of(const json& params, std::string entry) {
  if (params.contains("model")) return pending::SetModel{std::move(entry)};
  if (params.contains("effort")) return pending::SetEffort{std::move(entry)};
  return pending::SetFast{std::move(entry)};
}

// `index` means something only when the result is true. After a search that finds nothing it
// equals the queue's size, and if there is no queue it is not touched.
bool queue_entry_index(const Session& session, const std::string& entry, std::size_t& index) {
  const json& queue = json_member(session.document, "queue");
  if (!queue.is_array()) return false;
  for (index = 0; index < queue.size(); ++index) {
    if (json_member(queue[index], "id") == entry) return true;
  }
  return false;
}

// First of two steps: once the active turn has answered, the same settings are sent for the
// thread. `targetUnavailable` does not stop that; like `applied`, it goes on to the checks below.
Result<Closing> turn_settings_reply(Session& session, const pending::UpdateTurnSettings& operation, const json& reply) {
  const json& status = json_member(reply, "status");
  if (status != "applied" && status != "targetUnavailable") {
    return Error("Codex returned an invalid active-settings result.");
  }
  const auto denied = session.denied_turns.find(session.conversation_id);
  // True if the turn these settings were meant for is the one recorded as denied on the main
  // thread.
  const bool stopped_turn = denied != session.denied_turns.end() && denied->second == operation.turn_id;
  const bool stopping = std::holds_alternative<agent_state::Stopping>(session.agent_state);
  const bool idle = std::holds_alternative<agent_state::Idle>(session.agent_state);
  // Three cases hold the command back: a stop under way, an idle session whose last turn was
  // incomplete, and an error on the main thread. The second has an exception: if turn "t1" was
  // incomplete but is also the denied turn, settings meant for "t1" are still sent on.
  if (stopping || (idle && session.last_turn_incomplete && !stopped_turn) || !json_member(main_thread(session), "error").is_null()) {
    // The turn is gone: the command waits for the dispatcher to send it again.
    std::size_t index = 0;
    if (queue_entry_index(session, operation.queue_entry_id, index)) {
      // For the third entry the path is "/queue/2/sent". The index is looked up at this moment
      // because entries can move as others leave the queue.
      if (auto done = publish_patch(session, {replace_op("/queue/" + std::to_string(index) + "/sent", false)}); !done) {
        return std::move(done).error();
      }
    }
    if (auto done = refresh_status_flags(session); !done) return std::move(done).error();
    // Ends the handling here, so close_operation neither removes the waiting command nor
    // dispatches.
    return settled();
  }
  // The new operation takes over the queue entry, and its own reply decides when the command is
  // finished.
  if (auto sent = send_agent_request(session, "thread/settings/update", operation.settings,
                                     settings_kind_of(operation.settings, operation.queue_entry_id));
      !sent) {
    return std::move(sent).error();
  }
  return Closing{};
}

// Success means only that Codex took the request, so the operation is kept while the turn is still
// there to stop. A failure on the main thread is shown by close_operation; one on another thread
// is shown here.
Result<Closing> interrupt_reply(Session& session, std::uint64_t operation_id, pending::Interrupt operation,
                                const Result<json>& outcome) {
  const bool main = operation.thread_id == session.conversation_id;
  if (outcome) {
    bool still_to_stop = false;
    if (main) {
      // The ids are compared because the turn may have ended before this reply came. Putting the
      // operation back then would leave it waiting for a notification that has already passed.
      const auto* stopping = std::get_if<agent_state::Stopping>(&session.agent_state);
      still_to_stop = stopping != nullptr && stopping->turn_id == operation.turn_id;
    } else if (const auto* running = thread_turn(session, operation.thread_id)) {
      still_to_stop = *running == operation.turn_id;
    }
    // Codex ends the turn with its own notification, which completes the interrupt.
    if (still_to_stop) put_back(session, operation_id, std::move(operation));
    return Closing{};
  }
  const std::string text = outcome.error().message();
  // The turn goes on, so its later approval requests are asked again rather
  // than refused as part of a stop that did not happen.
  session.denied_turns.erase(operation.thread_id);
  if (main) {
    // Goes back to running only if this very turn is still being stopped, so a turn that has ended
    // or been replaced is not brought back.
    if (auto* stopping = std::get_if<agent_state::Stopping>(&session.agent_state);
        stopping && stopping->turn_id == operation.turn_id) {
      session.agent_state = agent_state::Running{operation.turn_id};
    }
    return Closing{std::nullopt, text, false};
  }
  // The thread may not be in the document, and then there is nowhere to put the error.
  if (json_member(json_member(session.document, "threads"), operation.thread_id).is_object()) {
    if (auto done = publish_patch(session, {replace_op(thread_pointer(operation.thread_id) + "/error", text)}); !done) {
      return std::move(done).error();
    }
  }
  if (auto done = refresh_status_flags(session); !done) return std::move(done).error();
  // The error is already on its own thread; close_operation would write it to the main thread.
  return settled();
}

Result<Closing> apply_reply(Session& session, std::uint64_t operation_id, PendingOperation operation,
                            Result<json> outcome) {
  if (auto* prompt = std::get_if<pending::Prompt>(&operation)) {
    return prompt_reply(session, operation_id, std::move(*prompt), outcome);
  }
  if (auto* interrupt = std::get_if<pending::Interrupt>(&operation)) {
    return interrupt_reply(session, operation_id, std::move(*interrupt), outcome);
  }
  if (is_settings_change(operation) || std::holds_alternative<pending::Compact>(operation) ||
      std::holds_alternative<pending::Rename>(operation)) {
    // Read while the operation is still whole, since further down it is moved back into the
    // pending operations.
    auto entry = queue_entry_of(operation);
    // A refused command leaves the queue, and its error is shown on the main thread.
    if (!outcome) return Closing{entry, outcome.error().message(), false};
    if (auto* turn_settings = std::get_if<pending::UpdateTurnSettings>(&operation)) {
      return turn_settings_reply(session, *turn_settings, *outcome);
    }
    if (std::holds_alternative<pending::Rename>(operation)) {
      if (!outcome->is_object()) return Error("Codex returned an invalid title-change result.");
      // The new title arrives with Codex's own notification.
      return Closing{entry, std::nullopt, false};
    }
    if (!outcome->is_object()) return Error("Codex returned an invalid command receipt.");
    // Codex confirms the change with a notification, which completes the operation.
    put_back(session, operation_id, std::move(operation));
    return Closing{};
  }
  if (auto* list = std::get_if<pending::ListModels>(&operation)) {
    // Returned as an error rather than as a Closing, so neither the queue entry nor the thread's
    // error is touched here.
    if (!outcome) return outcome.error();
    return model_page(session, std::move(*list), *outcome);
  }
  auto loaded = apply_loading_reply(session, std::move(operation), std::move(outcome));
  if (!loaded) return std::move(loaded).error();
  // True from apply_loading_reply means that nothing is left for the closing steps.
  return *loaded ? settled() : Closing{};
}

// The conversation has loaded once nothing pending holds its main thread.
Result<void> finish_loading(Session& session) {
  auto* starting = std::get_if<agent_state::Starting>(&session.agent_state);
  if (starting == nullptr) return {};
  // One pending operation that holds the main thread is enough to put this off. The answered
  // operation no longer counts, unless its handling has put it back.
  for (const auto& [id, operation] : session.pending_operations) {
    if (!operation_leaves_thread_alone(operation, session.conversation_id)) return {};
  }
  // Both values are taken out first, because the assignment to agent_state below destroys the
  // Starting object that `starting` points to.
  auto waiter = std::move(starting->start_waiter);
  auto turn = starting->turn_id;
  if (turn) {
    session.agent_state = agent_state::Running{turn};
  } else {
    session.agent_state = agent_state::Idle{};
  }
  if (auto done = publish_patch(session, {replace_op("/can_set_title", true)}); !done) return done;
  if (auto done = refresh_status_flags(session); !done) return done;
  // Whoever waits for the start is told only after the document shows the loaded conversation.
  if (waiter) (void)waiter->send(Result<void>());
  dispatch_queued_message(session);
  return {};
}

Result<void> close_operation(Session& session, const Closing& closing) {
  const bool has_work = closing.entry_to_remove || closing.failure_text;
  AgentState& state = session.agent_state;
  // Decided before the state changes below. A session that is stopping and becomes idle in this
  // function therefore does not dispatch, although it is idle by the end.
  const bool dispatch =
      has_work && (std::holds_alternative<agent_state::Idle>(state) || std::holds_alternative<agent_state::Running>(state));
  // With no turn id, the failure is taken to mean that no turn is under way, so the session
  // becomes idle. With an id, the turn goes on and only the error is shown.
  if (auto* running = std::get_if<agent_state::Running>(&state); running && closing.failure_text && !running->turn_id) {
    state = agent_state::Idle{};
  }
  // Here a removed entry is enough as well: a stop with no turn to wait for is over once the
  // operation has been settled.
  if (auto* stopping = std::get_if<agent_state::Stopping>(&state); stopping && has_work && !stopping->turn_id) {
    state = agent_state::Idle{};
  }
  if (closing.entry_to_remove) {
    if (auto removed = remove_queue_entry(session, *closing.entry_to_remove); !removed) return removed;
  }
  if (closing.failure_text) {
    if (auto done = publish_patch(session, {replace_op(thread_pointer(session.conversation_id) + "/error",
                                                       *closing.failure_text)});
        !done) {
      return done;
    }
  }
  if (auto done = refresh_status_flags(session); !done) return done;
  // Comes last, when the answered command has left the queue and the error is in the document.
  if (dispatch) dispatch_queued_message(session);
  return {};
}

}  // namespace

Result<void> handle_codex_reply(Session& session, std::uint64_t operation_id, PendingOperation operation,
                                Result<json> outcome) {
  log::debug(log::Target::Session, "Received an agent reply.",
             {{"agent", "codex"}, {"operation_id", std::to_string(operation_id)}});

  auto closing = apply_reply(session, operation_id, std::move(operation), std::move(outcome));
  if (!closing) return std::move(closing).error();
  if (closing->returned) return {};
  // Has to run before close_operation: it can turn a starting session into an idle or running one,
  // and close_operation dispatches only in those two states.
  if (auto loaded = finish_loading(session); !loaded) return loaded;
  return close_operation(session, *closing);
}

}  // namespace tidewharf
