#include "runtime/notifier.hpp"

#include <boost/asio/post.hpp>

namespace tidewharf {

Notifier::~Notifier() {
  // Waiters left now belong to tasks that can no longer be woken (the
  // runtime is ending); they are released without running.
  for (auto& waiter : waiters_) waiter->done = true;
}

Task<void> Notifier::wait() {
  auto executor = co_await asio::this_coro::executor;
  auto initiate = [this, &executor](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto waiter = std::make_shared<WaiterFor<decltype(handler)>>(std::move(handler));
    waiter->executor = executor;
    park(std::move(waiter), slot);
  };
  co_await asio::async_initiate<decltype(use_awaitable), void(boost::system::error_code)>(initiate,
                                                                                          use_awaitable);
}

void Notifier::park(std::shared_ptr<Waiter> waiter, asio::cancellation_slot slot) {
  auto position = waiters_.insert(waiters_.end(), waiter);
  if (!slot.is_connected()) return;
  // The slot may fire after this wait has ended; the weak handle and the
  // done flag make such a late signal a no-op.
  slot.assign([this, weak = std::weak_ptr<Waiter>(waiter), position](asio::cancellation_type) {
    auto alive = weak.lock();
    if (!alive || alive->done) return;
    alive->done = true;
    waiters_.erase(position);
    post_resume(std::move(alive), asio::error::operation_aborted);
  });
}

void Notifier::notify_all() {
  WaiterList woken;
  woken.swap(waiters_);
  for (auto& waiter : woken) {
    if (waiter->done) continue;
    waiter->done = true;
    post_resume(waiter, {});
  }
}

void Notifier::post_resume(std::shared_ptr<Waiter> waiter, boost::system::error_code code) {
  // Never resume inside the caller: it may be in the middle of changing the
  // state that the woken task will read.
  auto executor = waiter->executor;
  asio::post(executor, [waiter = std::move(waiter), code] { waiter->resume(code); });
}

}  // namespace tidewharf
