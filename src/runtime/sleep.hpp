#pragma once
// sleep_for and sleep_until: cancellable pauses of the calling task.

#include <chrono>

#include "runtime/asio.hpp"

namespace tidewharf {

inline Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(use_awaitable);
}

// Returns at once for a moment that has passed.
inline Task<void> sleep_until(std::chrono::steady_clock::time_point moment) {
  asio::steady_timer timer(co_await asio::this_coro::executor, moment);
  co_await timer.async_wait(use_awaitable);
}

}  // namespace tidewharf
