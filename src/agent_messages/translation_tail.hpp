#pragma once
// The end of every translation that produced messages or has nothing of its
// own left to do: each collected message goes into its thread (replacing the
// one with its id, or appended with the thread kept to its thread_messages
// limit) and is published with the pending operations; the agent's echo of a
// queued message takes it out of the queue; then images, the Codex turn, a
// refused settings command, the status flags, and the queue goes on.

#include <cstddef>
#include <optional>
#include <string>

#include "agent_messages/translate_agent_message.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// A failure stops the tail where it happens; what was published stays.
Result<void> finish_translation(TranslationContext& context);

// The dialects' parts of the tail, reached through their dialect's row.
// Which queued message a translated message echoes, if any: Claude Code's
// echo of a sent entry (which also names an untitled conversation), or the
// Codex user message with the entry's client id or the compaction the entry
// asked for.
std::optional<std::string> claude_echoed_queue_entry(TranslationContext& context, const nlohmann::json& message);
std::optional<std::string> codex_echoed_queue_entry(TranslationContext& context, const nlohmann::json& message);
// Codex, once the messages are in place: the images of a completed item or
// turn, and the turn that echoed a queued message.
Result<void> finish_codex_translation(TranslationContext& context);

}  // namespace tidewharf
