#pragma once
// A watch channel of one value: any number of receivers read the current
// value or wait for the next change; the sender can wait until no receiver is
// left.

#include <cstdint>
#include <memory>
#include <utility>

#include "runtime/notifier.hpp"

namespace tidewharf {

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  T value;
  std::uint64_t version = 0;
  std::size_t receivers = 0;
  std::size_t senders = 1;
  Notifier changed;
  Notifier receivers_changed;
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state)
      : state_(std::move(state)), seen_(state_->version) {
    ++state_->receivers;
  }
  WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) {
    ++state_->receivers;
  }
  WatchReceiver(WatchReceiver&& other) noexcept
      : state_(std::move(other.state_)), seen_(other.seen_) {}
  WatchReceiver& operator=(WatchReceiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (!state_) return;
    --state_->receivers;
    state_->receivers_changed.notify_all();
  }

  // The current value, without marking it seen.
  const T& borrow() const noexcept { return state_->value; }

  // Waits until the value changes after the last one seen, and marks it seen.
  // Returns false when every sender is gone instead. Cancellable.
  Task<bool> changed() {
    auto state = state_;
    while (state->version == seen_ && state->senders > 0) co_await state->changed.wait();
    if (state->version == seen_) co_return false;
    seen_ = state->version;
    co_return true;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(T initial) : state_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  WatchSender(const WatchSender& other) : state_(other.state_) { ++state_->senders; }
  WatchSender(WatchSender&& other) noexcept : state_(std::move(other.state_)) {}
  WatchSender& operator=(WatchSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~WatchSender() {
    if (!state_) return;
    if (--state_->senders == 0) state_->changed.notify_all();
  }

  void send(T value) {
    state_->value = std::move(value);
    ++state_->version;
    state_->changed.notify_all();
  }

  const T& borrow() const noexcept { return state_->value; }
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(state_); }
  std::size_t receiver_count() const noexcept { return state_->receivers; }

  // Waits until no receiver is left. Cancellable.
  Task<void> closed() const {
    auto state = state_;
    while (state->receivers > 0) co_await state->receivers_changed.wait();
  }

 private:
  std::shared_ptr<detail::WatchState<T>> state_;
};

}  // namespace tidewharf
