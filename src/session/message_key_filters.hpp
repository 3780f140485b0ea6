#pragma once
// Filters over message keys (thread id, message id) that select the open
// permission requests a command answers: all of a thread, of a turn, or one
// message.

#include <map>
#include <optional>
#include <string>

#include "records/message_key.hpp"

namespace tidewharf {

// The key's thread is `thread_id` when one is given, and when a turn is given
// `message_turns` maps the key to exactly that turn.
bool turn_entry_matches(const MessageKey& key, const std::optional<std::string>& thread_id,
                        const std::optional<std::string>& turn_id,
                        const std::map<MessageKey, std::string>& message_turns);

// Each given id equals the key's corresponding id.
bool message_key_matches(const MessageKey& key, const std::optional<std::string>& thread_id,
                         const std::optional<std::string>& message_id);

}  // namespace tidewharf
