#pragma once
// The end of every translation that produced messages or has nothing of its
// own left to do: each collected message goes into its thread (replacing the
// one with its id, or appended with the thread kept to 100 messages) and is
// published with the pending operations; the agent's echo of a queued
// message takes it out of the queue; then images, the Codex turn, a refused
// settings command, the status flags, and the queue goes on.

#include <cstddef>

#include "agent_messages/translate_agent_message.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// A thread keeps its newest 100 messages.
inline constexpr std::size_t kThreadMessageLimit = 100;

// A failure stops the tail where it happens; what was published stays.
Result<void> finish_translation(TranslationContext& context);

}  // namespace tidewharf
