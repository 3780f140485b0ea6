#pragma once
// The ACP block of the translation of an agent message.

#include <nlohmann/json.hpp>

#include "agent_messages/translate_agent_message.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// A request is answered with -32601 "This ACP request is not supported yet."
// and ends here; a notification goes on to the Codex block and the tail.
Result<GoesOn> translate_acp_message(TranslationContext& context);

}  // namespace tidewharf
