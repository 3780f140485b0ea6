#pragma once
// ClientConnection: the handle through which the server reaches one browser,
// the sending end of that connection's outgoing queue of JSON texts. Texts are
// shared, so one notification written once reaches every subscriber without
// copying its bytes.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runtime/unbounded_queue.hpp"
#include "session/connection_load.hpp"

namespace tidewharf {

// One complete JSON text, shared (not copied) by every queue it is sent to.
using SharedText = std::shared_ptr<const std::string>;

// A connection holds the outgoing_bytes limit of notifications unsent, and
// as much again of texts it asked for: a browser that stops reading would
// otherwise grow the server without end; past it its connection is closed,
// and on reconnecting it fetches whole documents again. All connections
// together hold the all_outgoing_bytes limit, the texts being written
// included; past it the connection holding the most is closed.
class ClientConnection {
 public:
  // Takes the limits in force when it is made.
  explicit ClientConnection(QueueSender<SharedText> queue);

  // Queues a notification as one text frame. Never waits; once the
  // connection's writer has ended the text is silently discarded. A
  // notification that would take the unsent notifications past the limit
  // abandons the queue instead (one alone is always taken): the writer then
  // ends, and with it the connection. The largest unsent notification
  // counts as half the limit at most, so that one of any size leaves room
  // for the small ones sent with it before the writer takes it.
  void send(SharedText text) const;
  void send(std::string text) const { send(std::make_shared<const std::string>(std::move(text))); }

  // Queues a text the browser asked for: a reply, or the whole document of a
  // session it subscribed to. These count on their own, so that a document
  // or reply of any size reaches a browser that reads: past the limit the
  // connection is closed only when its writer is waiting on the browser and
  // has taken no text since the limit was last passed.
  void send_requested(SharedText text) const;
  void send_requested(std::string text) const { send_requested(std::make_shared<const std::string>(std::move(text))); }

  // Closes the connection with a warning naming `why`: its writer ends, and
  // a browser that comes back fetches whole documents again.
  void abandon(const char* why) const;

  bool is_closed() const noexcept { return queue_.is_closed(); }
  // Waits until the connection takes no more texts. Cancellable.
  Task<void> closed() const { return queue_.closed(); }

  // The most bytes of texts this connection has held unsent at one time.
  std::size_t peak_queued_bytes() const noexcept { return queue_.peak_weight(); }

  // What the browser's requests have set going; shared by every handle.
  ConnectionLoad& load() const noexcept { return *load_; }
  // Counts one more request as waiting until the ticket is dropped.
  RequestTicket begin_request() const { return RequestTicket(load_); }

  // Two handles are the same connection exactly when they feed one queue.
  friend bool operator==(const ClientConnection& a, const ClientConnection& b) noexcept {
    return a.queue_.same_queue(b.queue_);
  }

 private:
  // Past the bound for all connections, closes the connections that hold
  // the most until the rest fit.
  void enforce_all_connections_limit() const;

  QueueSender<SharedText> queue_;
  std::size_t per_connection_limit_;
  std::size_t all_connections_limit_;
  // The receiver's count of taken texts when the texts asked for last
  // passed their limit; shared by every handle of the connection.
  std::shared_ptr<std::optional<std::size_t>> passed_at_;
  std::shared_ptr<ConnectionLoad> load_;
};

// A new connection's handle and the receiving end that its writer drains.
// The writer takes every text with take_in_flight, so that what it writes
// counts towards the bound for all connections until it has been written,
// and shows that the writer waits on the browser.
std::pair<ClientConnection, QueueReceiver<SharedText>> open_client_connection();

}  // namespace tidewharf
