#pragma once
// An unbounded multi-producer queue. Senders are cheap handles; the receiver
// sees the items in order and then nullopt once the queue is closed or every
// sender is gone.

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
  std::deque<T> items;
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

  // Queues the item; false (item dropped) when the queue is closed.
  bool send(T item) const {
    if (!state_ || state_->closed) return false;
    state_->items.push_back(std::move(item));
    state_->changed.notify_all();
    return true;
  }

  bool is_closed() const noexcept { return !state_ || state_->closed; }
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
  ~QueueReceiver() {
    if (state_) close();
  }

  // The next item, or nullopt once the queue is closed (or has no sender) and
  // empty. Cancellable without losing an item.
  Task<std::optional<T>> receive() {
    auto state = state_;
    while (state->items.empty() && !state->closed && state->senders > 0) {
      co_await state->changed.wait();
    }
    co_return try_receive();
  }

  std::optional<T> try_receive() {
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    return item;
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
