#pragma once
// ClientConnection: the handle through which the server reaches one browser,
// the sending end of that connection's outgoing queue of JSON texts. Texts are
// shared, so one notification written once reaches every subscriber without
// copying its bytes.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "runtime/unbounded_queue.hpp"
#include "session/connection_load.hpp"

namespace tidewharf {

// One complete JSON text, shared (not copied) by every queue it is sent to.
using SharedText = std::shared_ptr<const std::string>;

class DocumentTurn;

// A connection holds the outgoing_bytes limit of notifications unsent, and
// as much again of texts it asked for: a browser that stops reading would
// otherwise grow the server without end; past it its connection is closed,
// and on reconnecting it fetches whole documents again. All connections
// together hold the all_outgoing_bytes limit, the texts being written
// included; past it the connection holding the most is closed.
//
// A browser is judged by the bytes it takes, not by how much waits for it:
// the whole documents of the sessions it subscribes to are made one after
// the other as it takes what waits, so that a browser that reads slowly is
// served however many it asks for, within the limit.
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

  // Queues a reply to one of the browser's requests. Replies count on their
  // own, so that one of any size reaches a browser that reads: past the
  // limit the connection is closed only when its writer is waiting on the
  // browser and the browser has taken no byte since the limit was last
  // passed.
  void send_requested(SharedText text) const;
  void send_requested(std::string text) const { send_requested(std::make_shared<const std::string>(std::move(text))); }

  // Whole documents, made when the connection has room for them. A maker
  // is called with the connection and its turn, which it holds until the
  // document's text is queued (send_document): one document is made at a
  // time, and only while less than half the limit waits for the browser.
  using DocumentMaker = std::function<void(const ClientConnection&, DocumentTurn)>;
  // The turn to make a document now: none while the connection has no room
  // or other documents wait for their turn, or once it is closed.
  std::optional<DocumentTurn> document_turn() const;
  // Calls `make` once the earlier documents are made and there is room.
  void when_document_turn(DocumentMaker make) const;
  // Queues a whole document made in its turn, with the texts the browser
  // asked for; it never closes the connection, which had room for it.
  void send_document(SharedText text) const;
  void send_document(std::string text) const { send_document(std::make_shared<const std::string>(std::move(text))); }

  // Closes the connection with a warning naming `why`: its writer ends, and
  // a browser that comes back fetches whole documents again.
  void abandon(const char* why) const;
  // Closes the connection without a word, as an idle one is to make room.
  void close() const { queue_.abandon(); }

  bool is_closed() const noexcept { return queue_.is_closed(); }
  // Waits until the connection takes no more texts. Cancellable.
  Task<void> closed() const { return queue_.closed(); }

  // The most bytes of texts this connection has held unsent at one time.
  std::size_t peak_queued_bytes() const noexcept { return queue_.peak_weight(); }

  // The sessions whose subscribers list this connection, counted as they
  // add and remove it.
  void subscription_added() const noexcept { ++shared_->subscriptions; }
  void subscription_removed() const noexcept { --shared_->subscriptions; }
  bool holds_subscription() const noexcept { return shared_->subscriptions > 0; }

  // What the browser's requests have set going; shared by every handle.
  ConnectionLoad& load() const noexcept { return *load_; }
  // Counts one more request as waiting until the ticket is dropped.
  RequestTicket begin_request() const { return RequestTicket(load_); }

  // Two handles are the same connection exactly when they feed one queue.
  friend bool operator==(const ClientConnection& a, const ClientConnection& b) noexcept {
    return a.queue_.same_queue(b.queue_);
  }
  // The same for every handle of the connection, for lookups.
  const void* identity() const noexcept { return queue_.identity(); }

 private:
  friend class DocumentTurn;
  // What every handle of the connection shares.
  struct Shared {
    std::size_t per_connection_limit = 0;
    std::size_t all_connections_limit = 0;
    // The bytes the browser had taken when the replies last passed their
    // limit.
    std::optional<std::size_t> passed_at;
    std::size_t subscriptions = 0;
    // Documents waiting for their turn, and whether one is being made.
    std::deque<DocumentMaker> documents;
    bool making = false;
    bool feeding = false;
  };

  ClientConnection(QueueSender<SharedText> queue, std::shared_ptr<Shared> shared, std::shared_ptr<ConnectionLoad> load)
      : queue_(std::move(queue)), shared_(std::move(shared)), load_(std::move(load)) {}

  bool has_room() const noexcept;
  // Makes the waiting documents whose turn has come.
  void feed_documents() const;
  // Past the bound for all connections, closes the connections that hold
  // the most until the rest fit.
  void enforce_all_connections_limit() const;

  QueueSender<SharedText> queue_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<ConnectionLoad> load_;
};

// A connection's turn to be sent a whole document, held by whoever makes the
// document until its text is queued; the next document's turn comes once it
// is given back.
class DocumentTurn {
 public:
  DocumentTurn(DocumentTurn&& other) noexcept : connection_(std::exchange(other.connection_, std::nullopt)) {}
  DocumentTurn& operator=(DocumentTurn&&) = delete;
  DocumentTurn(const DocumentTurn&) = delete;
  DocumentTurn& operator=(const DocumentTurn&) = delete;
  ~DocumentTurn();

 private:
  friend class ClientConnection;
  explicit DocumentTurn(ClientConnection connection) : connection_(std::move(connection)) {}

  std::optional<ClientConnection> connection_;
};

// A new connection's handle and the receiving end that its writer drains.
// The writer takes every text with take_in_flight, so that what it writes
// counts towards the bound for all connections until it has been written,
// and shows that the writer waits on the browser; it tells the queue the
// bytes the browser takes (note_delivered).
std::pair<ClientConnection, QueueReceiver<SharedText>> open_client_connection();

// How many times, on this thread, a connection's queue has been looked at to
// keep the bound of all connections: what that bound costs, which is nothing
// while the running total stays within it however many connections are open.
std::size_t queues_looked_at_for_bound() noexcept;

}  // namespace tidewharf
