#pragma once
// A Codex conversation item merged into its thread: converted, keeping what
// the server learned earlier, and put in the upsert list.

#include "agent_messages/translate_agent_message.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// Converts the context's pending item and prepares its messages for the
// common tail.
Result<void> upsert_codex_item(TranslationContext& context);

}  // namespace tidewharf
