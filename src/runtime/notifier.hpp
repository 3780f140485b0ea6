#pragma once
// Notifier: the one parking place that every waiting primitive of the runtime
// is built on. A coroutine waits until `notify_all`; a per-operation
// cancellation (for example the losing side of `a || b`) ends the wait with
// operation_aborted and leaves nothing behind.
//
// It is a steady_timer that never expires: Asio already implements waiting,
// waking and cancellation of timer waits correctly, so we reuse it.

#include <boost/asio/steady_timer.hpp>
#include <optional>

#include "runtime/asio.hpp"

namespace tidewharf {

class Notifier {
 public:
  Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Waits for the next notify_all. Throws operation_aborted when the waiting
  // operation is cancelled. Callers re-check their condition after it returns.
  Task<void> wait();

  void notify_all();

 private:
  std::optional<asio::steady_timer> timer_;
};

}  // namespace tidewharf
