/*
 * Finishes a turn of the main thread. It settles the turn's compact messages, moves the agent
 * state to Idle or Stopping, returns prompts the turn did not take to the queue, publishes all of
 * it as one patch and may send the next queued message. State and pending operations change before
 * the patch and the flag refresh, so both follow the new state. A completion for a turn other than
 * the one held in the state only publishes its tool changes.
 */
#include "agent_messages/codex_turn_completion.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "agent_messages/codex_turn_state.hpp"
#include "runtime/json_readers.hpp"
#include "session/publish_patch.hpp"
#include "session/resend_queue.hpp"
#include "session/session_loop.hpp"
#include "session/set_tool_status.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {
namespace {

using nlohmann::json;

std::string failure_text(const json& turn) {
  return as_text(json_member(json_member(turn, "error"), "message")).value_or("The agent failed to complete its work.");
}

bool compact_pending(const Session& session) {
  for (const auto& [id, operation] : session.pending_operations) {
    if (std::holds_alternative<pending::Compact>(operation)) return true;
  }
  return false;
}

// A settings command still waits for Codex: the stop stays under way until it is confirmed.
bool settings_unconfirmed(const Session& session) {
  for (const auto& [id, operation] : session.pending_operations) {
    if (std::holds_alternative<pending::SetModel>(operation) || std::holds_alternative<pending::SetEffort>(operation) ||
        std::holds_alternative<pending::SetFast>(operation) ||
        std::holds_alternative<pending::SetApprovalMode>(operation) || std::holds_alternative<pending::Rename>(operation)) {
      return true;
    }
    // A model list counts only when a queued command waits for it; a plain refresh of the list
    // does not hold up the stop.
    if (const auto* list = std::get_if<pending::ListModels>(&operation); list && list->queue_entry_id) return true;
  }
  return false;
}

// Checked before the next message is sent, so that nothing is dispatched while an entry is still
// marked as sent.
bool queue_has_sent_entry(const Session& session) {
  const json& queue = json_member(session.document, "queue");
  if (!queue.is_array()) return false;
  for (const json& entry : queue) {
    if (is_true(entry, "sent")) return true;
  }
  return false;
}

// The prompts that the turn was to take end with it. Entries it never
// echoed wait in the queue again, unsent, for the next turn: Codex drops a
// steered message that the turn's end overtook.
std::vector<PatchOperation> end_turn_prompts(Session& session, const std::string& turn_id) {
  std::vector<std::string> entries;
  // The test also collects the queue entries of each prompt it removes, as they are gone with the
  // operation.
  std::erase_if(session.pending_operations, [&](const auto& entry) {
    const auto* prompt = std::get_if<pending::Prompt>(&entry.second);
    if (prompt == nullptr || prompt->turn_id != turn_id) return false;
    entries.insert(entries.end(), prompt->queue_entry_ids.begin(), prompt->queue_entry_ids.end());
    return true;
  });
  if (entries.empty()) return {};
  return mark_queue_unsent(session, entries);
}

}  // namespace

Result<void> complete_codex_main_turn(Session& session, const std::string& turn_id, const std::string& status,
                                      const json& turn, std::vector<PatchOperation> tool_operations) {
  const std::string& thread_id = session.conversation_id;
  const std::string thread = thread_pointer(thread_id);

  // A turn the agent was running while the conversation opened.
  if (auto* starting = std::get_if<agent_state::Starting>(&session.agent_state);
      starting && starting->turn_id == turn_id) {
    // The state stays Starting but no longer names the finished turn. Control then reaches the
    // branch for turns that are not ours, where the tool changes are published.
    starting->turn_id.reset();
    session.last_turn_incomplete = status != "completed";
    if (status == "failed") {
      if (auto shown = set_thread_error(session, thread_id, failure_text(turn)); !shown) return shown;
      if (auto done = refresh_status_flags(session); !done) return done;
    }
  }

  const bool was_stopping = std::holds_alternative<agent_state::Stopping>(session.agent_state);
  // With t2 running and t1 completing, this is false: the state, the error and the queue of t2
  // stay as they are.
  const bool ours = (was_stopping || std::holds_alternative<agent_state::Running>(session.agent_state)) &&
                    state_turn_id(session.agent_state) == turn_id;
  if (!ours) {
    if (!tool_operations.empty()) {
      if (auto done = publish_patch(session, std::move(tool_operations)); !done) return done;
    }
    return refresh_status_flags(session);
  }

  auto denied_entry = session.denied_turns.find(thread_id);
  const bool denied = denied_entry != session.denied_turns.end() && denied_entry->second == turn_id;
  // A reference into the document, valid for the reads before the patch; the error is looked up
  // again afterwards.
  const json& main_thread = json_member(json_member(session.document, "threads"), thread_id);
  // A turn that did not fail keeps the error the thread already shows.
  json error = status == "failed" ? json(failure_text(turn)) : json_member(main_thread, "error");

  // Read now, because the pending compaction is erased further down.
  const bool compacting = compact_pending(session);
  // A compaction leaves the mark of the last turn alone. Otherwise only a completed turn without a
  // denial counts as complete.
  if (!compacting) session.last_turn_incomplete = !(status == "completed" && !denied);

  const json& messages = json_member(main_thread, "messages");
  if (messages.is_array()) {
    for (std::size_t index = 0; index < messages.size(); ++index) {
      const json& message = messages[index];
      auto id = as_text(json_member(message, "id"));
      if (!id || !has_text(message, "name", "compact")) continue;
      auto made_by = session.message_turns.find({thread_id, *id});
      if (made_by == session.message_turns.end() || made_by->second != turn_id) continue;
      // While a compaction is pending, its message is settled even if it is not shown as running;
      // without one, only a running message is.
      if (!compacting && !is_true(message, "running")) continue;
      // An error gives Failed whatever the status. Without one, an interrupted turn gives
      // Cancelled and a completed one Completed.
      ToolStatus settled = error.is_null() ? ToolStatus::Completed : ToolStatus::Failed;
      if (status == "interrupted" && error.is_null()) settled = ToolStatus::Cancelled;
      auto flags = set_tool_status(thread_id, index, settled);
      tool_operations.insert(tool_operations.end(), std::make_move_iterator(flags.begin()),
                             std::make_move_iterator(flags.end()));
      tool_operations.push_back(replace_op(thread + "/messages/" + std::to_string(index) + "/error", error));
    }
  }

  // A stop goes on, now without a turn ID, while a settings command is unconfirmed. A denied turn
  // goes to Idle regardless.
  if (!denied && was_stopping && settings_unconfirmed(session)) {
    session.agent_state = agent_state::Stopping{};
  } else {
    session.agent_state = agent_state::Idle{};
  }
  // Every pending compaction ends with the turn, but only interrupts aimed at this very turn do.
  std::erase_if(session.pending_operations, [&](const auto& entry) {
    if (std::holds_alternative<pending::Compact>(entry.second)) return true;
    const auto* interrupt = std::get_if<pending::Interrupt>(&entry.second);
    return interrupt != nullptr && interrupt->thread_id == thread_id && interrupt->turn_id == turn_id;
  });
  auto unsent = end_turn_prompts(session, turn_id);
  tool_operations.insert(tool_operations.end(), std::make_move_iterator(unsent.begin()),
                         std::make_move_iterator(unsent.end()));

  tool_operations.push_back(replace_op(thread + "/error", error));
  if (auto done = publish_patch(session, std::move(tool_operations)); !done) return done;
  if (auto done = refresh_status_flags(session); !done) return done;

  // The queue moves on after a denied turn, or after one that completed without being stopped. A
  // failed or interrupted turn leaves it waiting.
  if (denied || (!was_stopping && status == "completed")) {
    // Read from the patched document: a thread that shows an error sends nothing further.
    const bool clear = json_member(json_member(json_member(session.document, "threads"), thread_id), "error").is_null();
    if (clear && !queue_has_sent_entry(session)) dispatch_queued_message(session);
  }
  return {};
}

}  // namespace tidewharf
