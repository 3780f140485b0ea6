#pragma once
// A one-shot channel: one value sent once. The receiver sees the value, or
// "dropped" (nullopt) when the sender went away without sending.

#include <memory>
#include <optional>
#include <utility>

#include "runtime/notifier.hpp"

namespace tidewharf {

namespace detail {
template <class T>
struct OneShotState {
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  Notifier changed;
};
}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneShotSender() { release(); }

  // Sends the value; false (value dropped) when the receiver is gone.
  bool send(T value) {
    if (!state_) return false;
    auto state = std::exchange(state_, nullptr);
    state->sender_alive = false;
    if (!state->receiver_alive) return false;
    state->value.emplace(std::move(value));
    state->changed.notify_all();
    return true;
  }

  bool receiver_alive() const noexcept { return state_ && state_->receiver_alive; }

 private:
  void release() {
    if (!state_) return;
    state_->sender_alive = false;
    state_->changed.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  ~OneShotReceiver() { release(); }

  // The value, or nullopt when the sender was dropped without sending.
  // Cancellable; a cancelled receive can be repeated. Not for races: the
  // losing side of `a || b` may have taken the value already; race ready()
  // and then take().
  Task<std::optional<T>> receive() {
    co_await ready();
    co_return take();
  }

  // Waits until the value has come or the sender is gone, and takes nothing.
  // Cancellable.
  Task<void> ready() {
    auto state = state_;
    while (!state->value && state->sender_alive) co_await state->changed.wait();
  }

  // The value if it has come (only once), else nullopt.
  std::optional<T> take() {
    std::optional<T> value = std::exchange(state_->value, std::nullopt);
    return value;
  }

  // The value when it has already been sent, without waiting; a later
  // receive() then sees the channel as spent (nullopt).
  std::optional<T> try_take() {
    if (!state_ || !state_->value) return std::nullopt;
    return std::exchange(state_->value, std::nullopt);
  }

 private:
  void release() {
    if (state_) state_->receiver_alive = false;
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace tidewharf
