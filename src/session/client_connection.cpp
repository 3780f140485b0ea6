#include "session/client_connection.hpp"

#include <vector>

#include "runtime/byte_bound.hpp"
#include "runtime/limits.hpp"
#include "runtime/log.hpp"

namespace tidewharf {
namespace {

using QueueRecord = std::weak_ptr<detail::QueueState<SharedText>>;

// Every open connection's queue on this thread, held weakly so that the
// registry keeps none of them open.
std::vector<QueueRecord>& open_queues() {
  thread_local std::vector<QueueRecord> queues;
  return queues;
}

std::size_t held_bytes(const detail::QueueState<SharedText>& state) {
  return state.weight + state.side_weight + state.in_flight;
}

}  // namespace

ClientConnection::ClientConnection(QueueSender<SharedText> queue)
    : queue_(std::move(queue)),
      per_connection_limit_(limit_bytes("outgoing_bytes")),
      all_connections_limit_(limit_bytes("all_outgoing_bytes")),
      passed_at_(std::make_shared<std::optional<std::size_t>>()),
      load_(std::make_shared<ConnectionLoad>()) {
  auto& queues = open_queues();
  std::erase_if(queues, [](const QueueRecord& record) { return record.expired(); });
  queues.push_back(queue_.weak_state());
}

void ClientConnection::abandon(const char* why) const {
  if (queue_.is_closed()) return;
  log::warn(log::Target::App, why, {{"unsent_bytes", std::to_string(queue_.held_weight())}});
  queue_.abandon();
}

void ClientConnection::send(SharedText text) const {
  if (queue_.is_closed()) return;
  const std::size_t size = text->size();
  const std::size_t limit = per_connection_limit_;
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
  std::optional<std::size_t>& passed_at = *passed_at_;
  // Bytes handed to the socket and not yet written: the writer waits on the
  // browser. Without them the writer has merely not run yet.
  const bool writing = queue_.held_weight() > queue_.queued_weight() + queued;
  if (writing && passes_bound(queued, size, per_connection_limit_)) {
    // A browser that reads takes texts meanwhile, however large they are;
    // one that took none since the limit was last passed is not reading.
    if (passed_at && *passed_at == queue_.taken_count()) {
      return abandon("WebSocket closed: the browser is not taking its messages.");
    }
    passed_at = queue_.taken_count();
  }
  queue_.send(std::move(text), 0, size);
  enforce_all_connections_limit();
}

void ClientConnection::enforce_all_connections_limit() const {
  auto& queues = open_queues();
  std::size_t total = 0;
  for (const QueueRecord& record : queues) {
    if (auto state = record.lock(); state && !state->closed) total += held_bytes(*state);
  }
  while (total > all_connections_limit_) {
    std::shared_ptr<detail::QueueState<SharedText>> largest;
    for (const QueueRecord& record : queues) {
      auto state = record.lock();
      if (state && !state->closed && (!largest || held_bytes(*state) > held_bytes(*largest))) largest = state;
    }
    if (!largest) return;
    total -= held_bytes(*largest);
    QueueSender<SharedText> victim(largest);
    log::warn(log::Target::App, "WebSocket closed: the browsers together are not taking their messages.",
              {{"unsent_bytes", std::to_string(victim.held_weight())}});
    victim.abandon();
  }
}

std::pair<ClientConnection, QueueReceiver<SharedText>> open_client_connection() {
  auto [sender, receiver] = make_queue<SharedText>();
  return {ClientConnection(std::move(sender)), std::move(receiver)};
}

}  // namespace tidewharf
