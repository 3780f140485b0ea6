#include "agent_messages/interrupt_codex_turn.hpp"

namespace tidewharf {

Result<void> interrupt_codex_turn(Session&, const std::string&) { return {}; }

}  // namespace tidewharf
