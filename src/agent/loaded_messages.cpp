/*
 * Keeps the messages and their weights in two deques of equal length, with a running byte total,
 * so the bounds can be checked without weighing everything again.
 */
#include "agent/loaded_messages.hpp"

#include <utility>

#include "runtime/json_text.hpp"

namespace tidewharf {

void LoadedMessages::drop_oldest() {
  bytes_ -= weights_.front();
  weights_.pop_front();
  messages_.pop_front();
}

void LoadedMessages::push(nlohmann::json message) {
  const std::size_t weight = json_text_weight(message);
  messages_.push_back(std::move(message));
  weights_.push_back(weight);
  bytes_ += weight;
  while (messages_.size() > count_limit_) drop_oldest();
}

void LoadedMessages::reweigh(const nlohmann::json& message) {
  for (std::size_t index = 0; index < messages_.size(); ++index) {
    // Matched by address, so an equal copy from elsewhere changes nothing.
    if (&messages_[index] != &message) continue;
    bytes_ -= weights_[index];
    weights_[index] = json_text_weight(message);
    bytes_ += weights_[index];
    return;
  }
}

// The newest message stays even when it alone exceeds the limit.
void LoadedMessages::trim() {
  while (bytes_ > byte_limit_ && messages_.size() > 1) drop_oldest();
}

}  // namespace tidewharf
