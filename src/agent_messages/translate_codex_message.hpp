#pragma once
// The Codex block of the translation of an agent message: thread, turn and
// item notifications, approval requests and tool updates.

#include <nlohmann/json.hpp>

#include "agent_messages/translate_agent_message.hpp"
#include "runtime/result.hpp"
#include "session/session.hpp"

namespace tidewharf {

// Turns one Codex message into document changes, requests back to Codex or
// session bookkeeping. Goes on to the common tail unless the message was
// settled; a malformed message fails with its sentence naming Codex.
// Messages of the other dialects pass through untouched.
Result<GoesOn> translate_codex_message(TranslationContext& context);

}  // namespace tidewharf
