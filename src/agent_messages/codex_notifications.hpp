#pragma once
// Codex notifications about threads, turns and items (everything but the
// approvals and tool updates).

#include "agent_messages/translate_agent_message.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// One notification by its method; other methods go on to the tail unchanged.
Result<GoesOn> translate_codex_notification(TranslationContext& context, const std::string& method);

}  // namespace tidewharf
