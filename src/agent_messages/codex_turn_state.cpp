/*
 * Keeps a session's activity state in step with the turn Codex reports for the main thread.
 * note_main_turn_started advances the state and records the turn id inside it, where state_turn_id
 * can read it back. take_codex_settings_operation separately takes a settings change out of the
 * session's pending operations.
 */
#include "agent_messages/codex_turn_state.hpp"

#include <variant>

#include "agent_messages/interrupt_codex_turn.hpp"
#include "runtime/json_readers.hpp"
#include "session/status_flags.hpp"
#include "session/thread.hpp"

namespace tidewharf {

Result<void> note_main_turn_started(Session& session, const std::optional<std::string>& turn_id) {
  if (turn_id) {
    // One refused turn id is looked up per conversation. A match returns before the state or the
    // flags are touched.
    auto denied = session.denied_turns.find(session.conversation_id);
    if (denied != session.denied_turns.end() && denied->second == *turn_id) return {};
  }
  AgentState& state = session.agent_state;
  if (auto* starting = std::get_if<agent_state::Starting>(&state)) {
    // The first id recorded stays: a later one does not replace it, here or in the branches below.
    if (!starting->turn_id) starting->turn_id = turn_id;
  } else if (std::holds_alternative<agent_state::Idle>(state)) {
    state = agent_state::Running{turn_id};
    if (auto cleared = set_thread_error(session, session.conversation_id, std::nullopt); !cleared) return cleared;
  } else if (auto* running = std::get_if<agent_state::Running>(&state)) {
    if (!running->turn_id) running->turn_id = turn_id;
  } else if (auto* stopping = std::get_if<agent_state::Stopping>(&state)) {
    if (!stopping->turn_id) stopping->turn_id = turn_id;
    // The user asked to stop before Codex told us which turn it runs. News
    // without a turn id tells nothing new: an interrupt already went out for
    // the id recorded earlier.
    if (turn_id && stopping->turn_id) {
      // Copied because the call receives the whole session, whose state owns this string.
      const std::string stopped = *stopping->turn_id;
      if (auto sent = interrupt_codex_turn(session, stopped); !sent) return sent;
    }
  }
  return refresh_status_flags(session);
}

std::optional<PendingOperation> take_codex_settings_operation(Session& session) {
  for (auto it = session.pending_operations.begin(); it != session.pending_operations.end(); ++it) {
    if (!is_settings_change(it->second)) continue;
    // Moved out before the erase, which destroys the element and invalidates the iterator; the
    // loop then ends at once.
    PendingOperation taken = std::move(it->second);
    session.pending_operations.erase(it);
    return taken;
  }
  return std::nullopt;
}

// An empty result can mean either a state that carries no id or one whose id is not known yet.
std::optional<std::string> state_turn_id(const AgentState& state) {
  if (const auto* starting = std::get_if<agent_state::Starting>(&state)) return starting->turn_id;
  if (const auto* running = std::get_if<agent_state::Running>(&state)) return running->turn_id;
  if (const auto* stopping = std::get_if<agent_state::Stopping>(&state)) return stopping->turn_id;
  return std::nullopt;
}

}  // namespace tidewharf
