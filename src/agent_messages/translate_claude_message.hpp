#pragma once
// Claude Code's stream: every object it writes that is neither a reply nor a
// control request. Thinking, context usage, model and working directory,
// assistant text streamed chunk by chunk, whole records with their texts and
// tool calls, tool results, the end of an answer, and compaction.

#include "agent_messages/translate_agent_message.hpp"
#include "agent_messages/translate_agent_message.hpp"

namespace tidewharf {

// Objects that end here are published at once; the others leave their
// messages in the context for the common tail (GoesOn true).
Result<GoesOn> translate_claude_message(TranslationContext& context);

}  // namespace tidewharf
