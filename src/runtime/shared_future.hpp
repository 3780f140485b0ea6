#pragma once
// A future that any number of holders can await; it is completed once through
// its promise.

#include <memory>
#include <optional>
#include <utility>

#include "runtime/notifier.hpp"

namespace tidewharf {

namespace detail {
template <class T>
struct SharedFutureState {
  std::optional<T> value;
  Notifier ready;
};
}  // namespace detail

template <class T>
class SharedFuture {
 public:
  SharedFuture() = default;
  explicit SharedFuture(std::shared_ptr<detail::SharedFutureState<T>> state) : state_(std::move(state)) {}

  bool valid() const noexcept { return state_ != nullptr; }
  bool is_ready() const noexcept { return state_ && state_->value.has_value(); }
  bool same_as(const SharedFuture& other) const noexcept { return state_ == other.state_; }

  // Waits for the value and returns a copy. Cancellable.
  Task<T> wait() const {
    auto state = state_;
    while (!state->value) co_await state->ready.wait();
    co_return *state->value;
  }

 private:
  std::shared_ptr<detail::SharedFutureState<T>> state_;
};

template <class T>
class SharedPromise {
 public:
  SharedPromise() : state_(std::make_shared<detail::SharedFutureState<T>>()) {}

  SharedFuture<T> future() const { return SharedFuture<T>(state_); }

  // Completes the future; later calls are ignored.
  void set(T value) {
    if (state_->value) return;
    state_->value.emplace(std::move(value));
    state_->ready.notify_all();
  }
  bool is_set() const noexcept { return state_->value.has_value(); }

 private:
  std::shared_ptr<detail::SharedFutureState<T>> state_;
};

// A future whose value carries no information: it only says "done".
struct Done {};

}  // namespace tidewharf
