#include "session/client_connection.hpp"

#include <algorithm>
#include <vector>

#include "runtime/byte_bound.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"

namespace tidewharf {
namespace {

using QueueState = detail::QueueState<SharedText>;

// Every connection's queue on this thread, and the bytes they hold together.
struct OpenQueues {
  // Held weakly, so that the list keeps none of them open; the ones that
  // have gone are cleared out once the list has doubled since the last time,
  // so that opening a connection costs the same however many are open.
  std::vector<std::weak_ptr<QueueState>> queues;
  std::size_t kept = 0;
  std::shared_ptr<std::size_t> held = std::make_shared<std::size_t>(0);
  std::size_t looked_at = 0;
};

OpenQueues& open_queues() {
  thread_local OpenQueues open;
  return open;
}

void add_open_queue(const QueueSender<SharedText>& queue) {
  OpenQueues& open = open_queues();
  if (open.queues.size() >= 2 * open.kept + 64) {
    std::erase_if(open.queues, [](const std::weak_ptr<QueueState>& record) {
      auto state = record.lock();
      return !state || state->closed;
    });
    open.kept = open.queues.size();
  }
  open.queues.push_back(queue.weak_state());
  queue.count_in(open.held);
}

}  // namespace

ClientConnection::ClientConnection(QueueSender<SharedText> queue)
    : queue_(std::move(queue)), shared_(std::make_shared<Shared>()), load_(std::make_shared<ConnectionLoad>()) {
  shared_->per_connection_limit = limit_bytes("outgoing_bytes");
  shared_->all_connections_limit = limit_bytes("all_outgoing_bytes");
  add_open_queue(queue_);
  // Room made by the writer is where the documents waiting for it are made.
  // Weak, so that the queue does not keep itself open.
  queue_.on_room([state = queue_.weak_state(), weak_shared = std::weak_ptr<Shared>(shared_),
                  weak_load = std::weak_ptr<ConnectionLoad>(load_)] {
    auto shared = weak_shared.lock();
    if (!shared || shared->documents.empty() || shared->making) return;
    auto queue = state.lock();
    auto load = weak_load.lock();
    if (queue && load) ClientConnection(QueueSender<SharedText>(queue), shared, load).feed_documents();
  });
}

void ClientConnection::abandon(const char* why) const {
  if (queue_.is_closed()) return;
  log::warn(log::Target::App, why, {{"unsent_bytes", std::to_string(queue_.held_weight())}});
  queue_.abandon();
}

void ClientConnection::send(SharedText text) const {
  if (queue_.is_closed()) return;
  const std::size_t size = text->size();
  const std::size_t limit = shared_->per_connection_limit;
  const std::size_t queued = queue_.queued_weight();
  if (queued > 0 && queued + size > limit) {
    // The largest of them counts as half the limit at most: a notification
    // larger than the limit still reaches a browser that reads together
    // with the small ones around it, sent before its writer has run.
    const std::size_t largest = std::max(size, queue_.largest_weight());
    if (queued + size - largest + std::min(largest, limit / 2) > limit) {
      return abandon("WebSocket closed: the browser is not taking its messages.");
    }
  }
  queue_.send(std::move(text), size, 0);
  enforce_all_connections_limit();
}

void ClientConnection::send_requested(SharedText text) const {
  if (queue_.is_closed()) return;
  const std::size_t size = text->size();
  const std::size_t queued = queue_.queued_side_weight();
  std::optional<std::size_t>& passed_at = shared_->passed_at;
  // Bytes handed to the socket and not yet written: the writer waits on the
  // browser. Without them the writer has merely not run yet.
  const bool writing = queue_.held_weight() > queue_.queued_weight() + queued;
  if (writing && passes_bound(queued, size, shared_->per_connection_limit)) {
    // A browser that reads takes bytes meanwhile, even of one large text
    // that takes it long; one that took none since the limit was last
    // passed is not reading.
    if (passed_at && *passed_at == queue_.delivered()) {
      return abandon("WebSocket closed: the browser is not taking its messages.");
    }
    passed_at = queue_.delivered();
  }
  queue_.send(std::move(text), 0, size);
  enforce_all_connections_limit();
}

bool ClientConnection::has_room() const noexcept {
  const std::size_t held = queue_.held_weight();
  return held == 0 || held < shared_->per_connection_limit / 2;
}

std::optional<DocumentTurn> ClientConnection::document_turn() const {
  Shared& shared = *shared_;
  if (queue_.is_closed() || shared.making || !shared.documents.empty() || !has_room()) return std::nullopt;
  shared.making = true;
  return DocumentTurn(*this);
}

void ClientConnection::when_document_turn(DocumentMaker make) const {
  if (queue_.is_closed()) return;
  shared_->documents.push_back(std::move(make));
  feed_documents();
}

void ClientConnection::feed_documents() const {
  Shared& shared = *shared_;
  // A document made here may give its turn back at once, and the next one is
  // made by the loop below, not by a call within this one.
  if (shared.feeding) return;
  shared.feeding = true;
  while (!shared.documents.empty() && !shared.making && has_room() && !queue_.is_closed()) {
    DocumentMaker make = std::move(shared.documents.front());
    shared.documents.pop_front();
    shared.making = true;
    make(*this, DocumentTurn(*this));
  }
  // A closed connection is sent nothing more.
  if (queue_.is_closed()) shared.documents.clear();
  shared.feeding = false;
}

void ClientConnection::send_document(SharedText text) const {
  if (queue_.is_closed()) return;
  const std::size_t size = text->size();
  queue_.send(std::move(text), 0, size);
  enforce_all_connections_limit();
}

DocumentTurn::~DocumentTurn() {
  if (!connection_) return;
  connection_->shared_->making = false;
  connection_->feed_documents();
}

void ClientConnection::enforce_all_connections_limit() const {
  OpenQueues& open = open_queues();
  // The running total decides; the connections are looked at only once it
  // is passed, and each look closes one of them.
  while (*open.held > shared_->all_connections_limit) {
    std::shared_ptr<QueueState> largest;
    for (const auto& record : open.queues) {
      ++open.looked_at;
      auto state = record.lock();
      if (state && !state->closed && (!largest || state->held() > largest->held())) largest = state;
    }
    if (!largest || largest->held() == 0) return;
    QueueSender<SharedText> victim(largest);
    log::warn(log::Target::App, "WebSocket closed: the browsers together are not taking their messages.",
              {{"unsent_bytes", std::to_string(victim.held_weight())}});
    victim.abandon();
  }
}

std::size_t queues_looked_at_for_bound() noexcept { return open_queues().looked_at; }

std::pair<ClientConnection, QueueReceiver<SharedText>> open_client_connection() {
  auto [sender, receiver] = make_queue<SharedText>();
  return {ClientConnection(std::move(sender)), std::move(receiver)};
}

}  // namespace tidewharf
