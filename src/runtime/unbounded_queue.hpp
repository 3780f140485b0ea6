#pragma once
// An unbounded multi-producer queue. Senders are cheap handles; the receiver
// sees the items in order and then nullopt once the queue is closed or every
// sender is gone.
//
// A receiver that races its wait against something else (`a || b`) waits
// with ready() and then takes with try_receive(): the losing side of a race
// may already have run to its end, and whatever it returned is dropped.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/notifier.hpp"

namespace tidewharf {

namespace detail {
template <class T>
struct QueueState {
  struct Entry {
    T item;
    std::size_t weight;
    std::size_t side_weight;
  };
  // Each item with the two weights it was sent with (for example its size in
  // bytes, counted on one side or the other); `weight` and `side_weight` are
  // their sums.
  std::deque<Entry> items;
  std::size_t weight = 0;
  std::size_t side_weight = 0;
  std::size_t peak_weight = 0;
  // The weights of the items the receiver has taken but not yet finished
  // with (take_in_flight), and how many items the receiver has taken in all.
  std::size_t in_flight = 0;
  std::size_t taken = 0;
  // What the receiver reports it has done with the items it took, in its own
  // units (a writer: the bytes written so far); it shows a receiver at work
  // while one item takes long.
  std::size_t delivered = 0;
  // How many items were ever sent: the place of the next one.
  std::size_t sent = 0;
  // The items that are the largest of all those sent after them and not taken
  // yet, as (place, weight), oldest first: the front is the largest item
  // waiting, kept as items come and go so that asking costs nothing.
  std::deque<std::pair<std::size_t, std::size_t>> largest;
  std::size_t senders = 0;
  bool closed = false;  // closed by the receiver or dropped receiver
  Notifier changed;
  // A sum that queues share: what every one of them that is still open
  // holds (both weights and what is in flight), kept as they change so that
  // the total never has to be found by going through all of them.
  std::shared_ptr<std::size_t> held_total;
  std::size_t counted = 0;  // this queue's part of *held_total
  // Called once the receiver has finished with what it took: room has been
  // made. It may send to the queue, not destroy it.
  std::function<void()> on_room;

  QueueState() = default;
  QueueState(const QueueState&) = delete;
  QueueState& operator=(const QueueState&) = delete;
  ~QueueState() {
    if (held_total) *held_total -= counted;
  }

  std::size_t held() const noexcept { return weight + side_weight + in_flight; }
  // Brings this queue's part of the shared total up to date; call after
  // every change of what it holds.
  void recount() noexcept {
    if (!held_total) return;
    const std::size_t now = closed ? 0 : held();
    *held_total = *held_total - counted + now;
    counted = now;
  }
  void room_made() {
    if (on_room && !closed) on_room();
  }
};
}  // namespace detail

template <class T>
class QueueSender {
 public:
  QueueSender() = default;
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {
    if (state_) ++state_->senders;
  }
  QueueSender(const QueueSender& other) : QueueSender(other.state_) {}
  QueueSender(QueueSender&& other) noexcept : state_(std::move(other.state_)) {}
  QueueSender& operator=(QueueSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~QueueSender() {
    if (state_ && --state_->senders == 0) state_->changed.notify_all();
  }

  // Queues the item; false (item dropped) when the queue is closed. The
  // weight counts towards queued_weight(), the side weight towards
  // queued_side_weight(), until the item is taken.
  bool send(T item, std::size_t weight = 0, std::size_t side_weight = 0) const {
    if (!state_ || state_->closed) return false;
    state_->items.push_back({std::move(item), weight, side_weight});
    auto& largest = state_->largest;
    while (!largest.empty() && largest.back().second <= weight) largest.pop_back();
    largest.emplace_back(state_->sent++, weight);
    state_->weight += weight;
    state_->side_weight += side_weight;
    const std::size_t held = state_->weight + state_->side_weight;
    if (held > state_->peak_weight) state_->peak_weight = held;
    state_->recount();
    state_->changed.notify_all();
    return true;
  }

  // The summed weight of the items not taken yet.
  std::size_t queued_weight() const noexcept { return state_ ? state_->weight : 0; }
  // The summed side weight of the items not taken yet.
  std::size_t queued_side_weight() const noexcept { return state_ ? state_->side_weight : 0; }
  // Both weights of the items not taken yet, and of the one in flight.
  std::size_t held_weight() const noexcept {
    return state_ ? state_->weight + state_->side_weight + state_->in_flight : 0;
  }
  // The largest weight of an item not taken yet.
  std::size_t largest_weight() const noexcept {
    return state_ && !state_->largest.empty() ? state_->largest.front().second : 0;
  }
  // The largest sum of both weights of the items not taken yet the queue has had.
  std::size_t peak_weight() const noexcept { return state_ ? state_->peak_weight : 0; }
  // What the receiver has reported done so far (QueueReceiver::note_delivered).
  std::size_t delivered() const noexcept { return state_ ? state_->delivered : 0; }

  // Makes this queue count in `total` (see QueueState::held_total). Once,
  // before anything is sent.
  void count_in(std::shared_ptr<std::size_t> total) const {
    if (!state_) return;
    state_->held_total = std::move(total);
    state_->recount();
  }
  // Calls `hook` each time the receiver has finished with what it took,
  // while the queue is open. The hook must not hold a sender of this queue:
  // the queue would keep itself open.
  void on_room(std::function<void()> hook) const {
    if (state_) state_->on_room = std::move(hook);
  }

  bool is_closed() const noexcept { return !state_ || state_->closed; }

  // Refuses further items from every sender, drops the ones not taken yet
  // and wakes the receiver, which then finds the queue finished.
  void abandon() const {
    if (!state_) return;
    state_->closed = true;
    state_->items.clear();
    state_->largest.clear();
    state_->weight = 0;
    state_->side_weight = 0;
    state_->on_room = nullptr;
    state_->recount();
    state_->changed.notify_all();
  }

  // Waits until the queue refuses items: the receiver is gone or a sender
  // abandoned it. Takes nothing. Cancellable.
  Task<void> closed() const {
    auto state = state_;
    while (state && !state->closed) co_await state->changed.wait();
  }

  bool same_queue(const QueueSender& other) const noexcept { return state_ == other.state_; }
  const void* identity() const noexcept { return state_.get(); }
  // The queue, for a registry that must not keep it open.
  std::weak_ptr<detail::QueueState<T>> weak_state() const noexcept { return state_; }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&&) noexcept = default;
  // Nobody can take the items left once the receiver is gone: they are
  // released with it, whoever still holds a sender.
  ~QueueReceiver() {
    if (!state_) return;
    close();
    state_->items.clear();
    state_->largest.clear();
    state_->weight = 0;
    state_->side_weight = 0;
    state_->in_flight = 0;
  }

  // The next item, or nullopt once the queue is closed (or has no sender) and
  // empty. Not for races: see ready().
  Task<std::optional<T>> receive() {
    co_await ready();
    co_return try_receive();
  }

  // Waits until an item can be taken or the queue has ended, and takes
  // nothing. Cancellable.
  Task<void> ready() {
    auto state = state_;
    while (state->items.empty() && !state->closed && state->senders > 0) {
      co_await state->changed.wait();
    }
  }

  // True once nothing more can arrive and nothing is left to take.
  bool finished() const noexcept {
    return state_->items.empty() && (state_->closed || state_->senders == 0);
  }

  bool empty() const noexcept { return state_->items.empty(); }
  // The next item, left in the queue; null when there is none.
  const T* peek() const noexcept { return state_->items.empty() ? nullptr : &state_->items.front().item; }

  std::optional<T> try_receive() {
    auto item = take();
    if (item) state_->room_made();
    return item;
  }

  // Takes the next item like try_receive, but its weights stay counted by
  // held_weight() (as in flight) until finish_in_flight(); several items may
  // be in flight together.
  std::optional<T> take_in_flight() {
    if (state_->items.empty()) return std::nullopt;
    state_->in_flight += state_->items.front().weight + state_->items.front().side_weight;
    return take();
  }
  void finish_in_flight() {
    state_->in_flight = 0;
    state_->recount();
    state_->room_made();
  }

  // Reports progress with the items taken (QueueSender::delivered).
  void note_delivered(std::size_t amount) noexcept { state_->delivered += amount; }

  // Refuses further items; the ones already queued can still be received.
  void close() {
    state_->closed = true;
    state_->on_room = nullptr;
    state_->recount();
    state_->changed.notify_all();
  }

 private:
  std::optional<T> take() {
    if (state_->items.empty()) return std::nullopt;
    auto entry = std::move(state_->items.front());
    state_->items.pop_front();
    if (!state_->largest.empty() && state_->largest.front().first == state_->taken) state_->largest.pop_front();
    state_->weight -= entry.weight;
    state_->side_weight -= entry.side_weight;
    ++state_->taken;
    state_->recount();
    return std::move(entry.item);
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
  auto state = std::make_shared<detail::QueueState<T>>();
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace tidewharf
