#pragma once
// sleep_for: a cancellable pause of the calling task.

#include <chrono>

#include "runtime/asio.hpp"

namespace tidewharf {

inline Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(use_awaitable);
}

}  // namespace tidewharf
