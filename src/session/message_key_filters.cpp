/*
 * Tests a message key against optional thread, turn and message ids, where an absent id matches
 * every key.
 */
#include "session/message_key_filters.hpp"

namespace tidewharf {

bool turn_entry_matches(const MessageKey& key, const std::optional<std::string>& thread_id,
                        const std::optional<std::string>& turn_id,
                        const std::map<MessageKey, std::string>& message_turns) {
  if (thread_id && key.first != *thread_id) return false;
  if (!turn_id) return true;
  // A key with no recorded turn fails once a turn is given, even when its thread matches.
  auto turn = message_turns.find(key);
  return turn != message_turns.end() && turn->second == *turn_id;
}

bool message_key_matches(const MessageKey& key, const std::optional<std::string>& thread_id,
                         const std::optional<std::string>& message_id) {
  return (!thread_id || key.first == *thread_id) && (!message_id || key.second == *message_id);
}

}  // namespace tidewharf
