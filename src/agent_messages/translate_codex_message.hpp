#pragma once
// The Codex block of the translation of an agent message.

#include <nlohmann/json.hpp>

#include "agent_messages/translate_agent_message.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// A Codex request is answered with -32601 "Tidewharf does not support this
// agent request."; every message goes on to the tail with nothing collected.
Result<GoesOn> translate_codex_message(TranslationContext& context);

}  // namespace tidewharf
