#include "runtime/spawn_task.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "runtime/exception_error.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

namespace tidewharf {

struct TaskHandle::State {
  asio::cancellation_signal signal;
  Notifier finished;
  bool done = false;
  bool aborted = false;
  bool joined = false;
  TaskOutcome outcome;

  // The last holder of a crashed task's state is the one who could have
  // read the crash; when nobody did, the log is the only place it can show.
  // A cancelled wait is how a task is stopped, not a fault.
  ~State() {
    if (outcome.end != TaskEnd::Crashed || joined || is_cancellation(outcome.exception)) return;
    log::error(log::Target::Tidewharf, "A task ended with an error that nobody awaited.",
               {{"error", error_from_exception(outcome.exception).display()}});
  }
};

TaskHandle spawn_task(Task<void> task) {
  auto state = std::make_shared<TaskHandle::State>();
  asio::co_spawn(Runtime::current().context(), std::move(task),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr e) {
                   state->done = true;
                   if (e) {
                     state->outcome.end =
                         state->aborted && is_cancellation(e) ? TaskEnd::Aborted : TaskEnd::Crashed;
                     state->outcome.exception = e;
                   }
                   state->finished.notify_all();
                 }));
  return TaskHandle(std::move(state));
}

Task<TaskOutcome> TaskHandle::join() const {
  auto state = state_;
  while (!state->done) co_await state->finished.wait();
  state->joined = true;
  co_return state->outcome;
}

void TaskHandle::abort() const {
  if (!state_ || state_->done) return;
  state_->aborted = true;
  state_->signal.emit(asio::cancellation_type::terminal);
}

bool TaskHandle::is_finished() const noexcept { return state_ && state_->done; }

}  // namespace tidewharf
