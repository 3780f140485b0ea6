#include "runtime/notifier.hpp"

#include <boost/system/system_error.hpp>

namespace tidewharf {

Task<void> Notifier::wait() {
  if (!timer_) {
    timer_.emplace(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  }
  // Both a notification and a cancellation end the timer wait with
  // operation_aborted; the coroutine's cancellation state tells them apart.
  co_await timer_->async_wait(asio::as_tuple(use_awaitable));
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

void Notifier::notify_all() {
  if (timer_) timer_->cancel();
}

}  // namespace tidewharf
