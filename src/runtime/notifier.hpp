#pragma once
// Notifier: the one parking place that every waiting primitive of the runtime
// is built on. A coroutine waits until `notify_all`; a per-operation
// cancellation (for example the losing side of `a || b`) ends the wait with
// operation_aborted and leaves nothing behind.
//
// It holds only completion handlers, no I/O object, so it may outlive the
// io_context (thread-local records are destroyed after the runtime).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/system/error_code.hpp>
#include <list>
#include <memory>

#include "runtime/asio.hpp"

namespace tidewharf {

class Notifier {
 public:
  Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  ~Notifier();

  // Waits for the next notify_all. Throws operation_aborted when the waiting
  // operation is cancelled. Callers re-check their condition after it returns.
  Task<void> wait();

  // Wakes every current waiter; each resumes later through its executor.
  void notify_all();

 private:
  // One parked task: its executor and its completion handler, type-erased.
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume(boost::system::error_code code) = 0;
    asio::any_io_executor executor;
    bool done = false;
  };
  template <class Handler>
  struct WaiterFor final : Waiter {
    explicit WaiterFor(Handler h) : handler(std::move(h)) {}
    void resume(boost::system::error_code code) override { std::move(handler)(code); }
    Handler handler;
  };
  using WaiterList = std::list<std::shared_ptr<Waiter>>;

  static void post_resume(std::shared_ptr<Waiter> waiter, boost::system::error_code code);
  void park(std::shared_ptr<Waiter> waiter, asio::cancellation_slot slot);

  WaiterList waiters_;
};

}  // namespace tidewharf
