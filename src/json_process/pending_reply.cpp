/*
 * Lets an answer and a time limit compete for one waiter: both send through the same shared
 * one-shot sender, and the first to send wins.
 */
#include "json_process/pending_reply.hpp"

#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/sleep.hpp"

namespace tidewharf {
namespace {

Task<void> give_up_past(std::weak_ptr<ReplySender> waiter, ReplyLimit limit,
                        std::shared_ptr<const WorkSigns> signs) {
  // Without signs, a quiet-only limit falls back to plain elapsed time.
  if (limit.counts_quiet_only && signs) {
    const auto asked = std::chrono::steady_clock::now();
    co_await until_quiet(std::move(signs), limit.within, asked);
  } else {
    co_await sleep_for(limit.within);
  }
  // Locking fails once the record is gone, so a limit passing after that sends nothing.
  if (auto pending = waiter.lock()) pending->send(std::move(limit.failure));
}

}  // namespace

PendingReply::PendingReply(ReplySender waiter, std::optional<ReplyLimit> limit,
                           std::shared_ptr<const WorkSigns> signs)
    : waiter_(std::make_shared<ReplySender>(std::move(waiter))) {
  if (limit) limit_task_ = spawn_task(give_up_past(waiter_, std::move(*limit), std::move(signs)));
}

PendingReply::~PendingReply() {
  // A record that outlives its runtime (a thread-local one) has no task left
  // to end.
  if (Runtime::find_current() != nullptr) limit_task_.abort();
}

void PendingReply::settle(Result<nlohmann::json> outcome) {
  // Moving a record leaves its waiter_ null, so settling a moved-from one does nothing.
  if (waiter_) waiter_->send(std::move(outcome));
}

bool PendingReply::awaited() const noexcept { return waiter_ && waiter_->receiver_alive(); }

}  // namespace tidewharf
