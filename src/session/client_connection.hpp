#pragma once
// ClientConnection: the handle through which the server reaches one browser,
// the sending end of that connection's outgoing queue of JSON texts. Texts are
// shared, so one notification written once reaches every subscriber without
// copying its bytes.

#include <memory>
#include <string>
#include <utility>

#include "runtime/unbounded_queue.hpp"

namespace tidewharf {

// One complete JSON text, shared (not copied) by every queue it is sent to.
using SharedText = std::shared_ptr<const std::string>;

class ClientConnection {
 public:
  explicit ClientConnection(QueueSender<SharedText> queue) : queue_(std::move(queue)) {}

  // Queues the text as one text frame. Never waits; once the connection's
  // writer has ended the text is silently discarded.
  void send(SharedText text) const { queue_.send(std::move(text)); }
  void send(std::string text) const { send(std::make_shared<const std::string>(std::move(text))); }

  bool is_closed() const noexcept { return queue_.is_closed(); }

  // Two handles are the same connection exactly when they feed one queue.
  friend bool operator==(const ClientConnection& a, const ClientConnection& b) noexcept {
    return a.queue_.same_queue(b.queue_);
  }

 private:
  QueueSender<SharedText> queue_;
};

// A new connection's handle and the receiving end that its writer drains.
inline std::pair<ClientConnection, QueueReceiver<SharedText>> open_client_connection() {
  auto [sender, receiver] = make_queue<SharedText>();
  return {ClientConnection(std::move(sender)), std::move(receiver)};
}

}  // namespace tidewharf
