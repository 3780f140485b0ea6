#pragma once
// ClientConnection: the handle through which the server reaches one browser,
// the sending end of that connection's outgoing queue of JSON texts. Texts are
// shared, so one notification written once reaches every subscriber without
// copying its bytes.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "runtime/log.hpp"
#include "runtime/unbounded_queue.hpp"

namespace tidewharf {

// One complete JSON text, shared (not copied) by every queue it is sent to.
using SharedText = std::shared_ptr<const std::string>;

// How many bytes of texts one connection may hold unsent. A browser that
// stops reading would otherwise grow the server without end; past this its
// connection is closed, and on reconnecting it fetches whole documents again.
inline constexpr std::size_t kOutgoingByteLimit = 48 * 1024 * 1024;

class ClientConnection {
 public:
  explicit ClientConnection(QueueSender<SharedText> queue, std::size_t byte_limit = kOutgoingByteLimit)
      : queue_(std::move(queue)), byte_limit_(byte_limit) {}

  // Queues the text as one text frame. Never waits; once the connection's
  // writer has ended the text is silently discarded. A text that would take
  // the unsent bytes past the limit abandons the queue instead: the writer
  // then ends, and with it the connection.
  void send(SharedText text) const {
    if (queue_.is_closed()) return;
    if (text->size() > byte_limit_ || queue_.queued_weight() > byte_limit_ - text->size()) {
      log::warn(log::Target::App, "WebSocket closed: the browser is not taking its messages.",
                {{"unsent_bytes", std::to_string(queue_.queued_weight())}});
      queue_.abandon();
      return;
    }
    const std::size_t size = text->size();
    queue_.send(std::move(text), size);
  }
  void send(std::string text) const { send(std::make_shared<const std::string>(std::move(text))); }

  bool is_closed() const noexcept { return queue_.is_closed(); }
  // Waits until the connection takes no more texts. Cancellable.
  Task<void> closed() const { return queue_.closed(); }

  // The most bytes of texts this connection has held unsent at one time.
  std::size_t peak_queued_bytes() const noexcept { return queue_.peak_weight(); }

  // Two handles are the same connection exactly when they feed one queue.
  friend bool operator==(const ClientConnection& a, const ClientConnection& b) noexcept {
    return a.queue_.same_queue(b.queue_);
  }

 private:
  QueueSender<SharedText> queue_;
  std::size_t byte_limit_;
};

// A new connection's handle and the receiving end that its writer drains.
inline std::pair<ClientConnection, QueueReceiver<SharedText>> open_client_connection(
    std::size_t byte_limit = kOutgoingByteLimit) {
  auto [sender, receiver] = make_queue<SharedText>();
  return {ClientConnection(std::move(sender), byte_limit), std::move(receiver)};
}

}  // namespace tidewharf
