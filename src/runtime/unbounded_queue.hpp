#pragma once
// An unbounded multi-producer queue. Senders are cheap handles; the receiver
// sees the items in order and then nullopt once the queue is closed or every
// sender is gone.
//
// A receiver that races its wait against something else (`a || b`) waits
// with ready() and then takes with try_receive(): the losing side of a race
// may already have run to its end, and whatever it returned is dropped.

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
  // Each item with the weight it was sent with (for example its size in
  // bytes); `weight` is their sum.
  std::deque<std::pair<T, std::size_t>> items;
  std::size_t weight = 0;
  std::size_t peak_weight = 0;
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
  // weight counts towards queued_weight() until the item is taken.
  bool send(T item, std::size_t weight = 0) const {
    if (!state_ || state_->closed) return false;
    state_->items.emplace_back(std::move(item), weight);
    state_->weight += weight;
    if (state_->weight > state_->peak_weight) state_->peak_weight = state_->weight;
    state_->changed.notify_all();
    return true;
  }

  // The summed weight of the items not taken yet.
  std::size_t queued_weight() const noexcept { return state_ ? state_->weight : 0; }
  // The largest queued_weight() the queue has had.
  std::size_t peak_weight() const noexcept { return state_ ? state_->peak_weight : 0; }

  bool is_closed() const noexcept { return !state_ || state_->closed; }

  // Refuses further items from every sender, drops the ones not taken yet
  // and wakes the receiver, which then finds the queue finished.
  void abandon() const {
    if (!state_) return;
    state_->closed = true;
    state_->items.clear();
    state_->weight = 0;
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
    state_->weight = 0;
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
  const T* peek() const noexcept { return state_->items.empty() ? nullptr : &state_->items.front().first; }

  std::optional<T> try_receive() {
    if (state_->items.empty()) return std::nullopt;
    auto [item, weight] = std::move(state_->items.front());
    state_->items.pop_front();
    state_->weight -= weight;
    return std::move(item);
  }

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
