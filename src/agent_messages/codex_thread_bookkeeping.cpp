#include "agent_messages/codex_thread_bookkeeping.hpp"

namespace tidewharf {

void note_codex_thread_event(Session&, const nlohmann::json&, const std::string&) {}

}  // namespace tidewharf
