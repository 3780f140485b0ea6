#pragma once
// LoadedMessages: the messages that the load of a saved conversation keeps,
// oldest first, while it reads the conversation's records: the newest
// thread_messages of them, and of those only the newest that together weigh
// at most loaded_message_bytes (as JSON text, about), so that the document a
// saved conversation opens with stays as small as a live one's. The texts
// that inlined images add later have a bound of their own.

#include <cstddef>
#include <deque>

#include <nlohmann/json.hpp>

#include "runtime/limits.hpp"

namespace tidewharf {

class LoadedMessages {
 public:
  explicit LoadedMessages(std::size_t count_limit = limit_items("thread_messages"),
                          std::size_t byte_limit = limit_bytes("loaded_message_bytes")) noexcept
      : count_limit_(count_limit), byte_limit_(byte_limit) {}

  // The messages, for reading and for changes in place; a message changed in
  // place is weighed again through reweigh().
  std::deque<nlohmann::json>& messages() noexcept { return messages_; }

  // Appends `message`, leaving out the oldest past the count at once.
  void push(nlohmann::json message);
  // `message`, one of messages(), changed: it counts at its new weight.
  void reweigh(const nlohmann::json& message);
  // Leaves out the oldest messages past the byte bound; called once a
  // record's changes are all in, so that a record's own messages can still
  // find each other.
  void trim();

  std::size_t bytes() const noexcept { return bytes_; }
  std::deque<nlohmann::json> take() && { return std::move(messages_); }

 private:
  void drop_oldest();

  std::size_t count_limit_;
  std::size_t byte_limit_;
  std::deque<nlohmann::json> messages_;
  std::deque<std::size_t> weights_;
  std::size_t bytes_ = 0;
};

}  // namespace tidewharf
