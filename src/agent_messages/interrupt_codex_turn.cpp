/*
 * Asks Codex to stop a turn of the session's main thread, unless a recorded denial or a pending
 * Interrupt already covers that same turn, in which case it succeeds without sending.
 */
#include "agent_messages/interrupt_codex_turn.hpp"

#include <variant>

#include "session/send_agent_request.hpp"

namespace tidewharf {

Result<void> interrupt_codex_turn(Session& session, const std::string& turn_id) {
  const std::string& main_thread = session.conversation_id;
  // A denial already interrupted this turn, or an interrupt of it is on its way.
  if (auto denied = session.denied_turns.find(main_thread);
      denied != session.denied_turns.end() && denied->second == turn_id) {
    return {};
  }
  // Both ids have to match: an Interrupt for another thread or another turn does not hold this one
  // back.
  for (const auto& [id, operation] : session.pending_operations) {
    const auto* interrupt = std::get_if<pending::Interrupt>(&operation);
    if (interrupt != nullptr && interrupt->thread_id == main_thread && interrupt->turn_id == turn_id) return {};
  }
  return send_agent_request(session, "turn/interrupt", {{"threadId", main_thread}, {"turnId", turn_id}},
                            pending::Interrupt{main_thread, turn_id});
}

}  // namespace tidewharf
