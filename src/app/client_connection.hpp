#pragma once
// ClientConnection: the handle through which every part of the server reaches
// one browser, the sending end of that connection's outgoing queue of JSON
// texts. ConnectionList: every open connection, in the order they opened.

#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The thread-local list of open connections. Never hold a reference to it
// across a wait.
std::vector<ClientConnection>& connection_list();

}  // namespace tidewharf
