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
  // The weight of the item the receiver has taken but not yet finished with
  // (take_in_flight), and how many items the receiver has taken in all.
  std::size_t in_flight = 0;
  std::size_t taken = 0;
  // How many items were ever sent: the place of the next one.
  std::size_t sent = 0;
  // The items that are the largest of all those sent after them and not taken
  // yet, as (place, weight), oldest first: the front is the largest item
  // waiting, kept as items come and go so that asking costs nothing.
  std::deque<std::pair<std::size_t, std::size_t>> largest;
  std::size_t senders = 0;
  bool closed = false;  // closed by the receiver or dropped receiver
  Notifier changed;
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
  // How many items the receiver has taken so far.
  std::size_t taken_count() const noexcept { return state_ ? state_->taken : 0; }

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
    if (state_->items.empty()) return std::nullopt;
    auto entry = std::move(state_->items.front());
    state_->items.pop_front();
    if (!state_->largest.empty() && state_->largest.front().first == state_->taken) state_->largest.pop_front();
    state_->weight -= entry.weight;
    state_->side_weight -= entry.side_weight;
    ++state_->taken;
    return std::move(entry.item);
  }

  // Takes the next item like try_receive, but its weights stay counted by
  // held_weight() (as in flight) until finish_in_flight().
  std::optional<T> take_in_flight() {
    if (state_->items.empty()) return std::nullopt;
    state_->in_flight = state_->items.front().weight + state_->items.front().side_weight;
    return try_receive();
  }
  void finish_in_flight() noexcept { state_->in_flight = 0; }

  // Refuses further items; the ones already queued can still be received.
  void close() {
    state_->closed = true;
    state_->changed.notify_all();
  }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
  auto state = std::make_shared<detail::QueueState<T>>();
  return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace tidewharf
