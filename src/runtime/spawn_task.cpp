#include "runtime/spawn_task.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/runtime.hpp"

namespace tidewharf {

struct TaskHandle::State {
  asio::cancellation_signal signal;
  Notifier finished;
  bool done = false;
  bool aborted = false;
  TaskOutcome outcome;
};

TaskHandle spawn_task(Task<void> task) {
  auto state = std::make_shared<TaskHandle::State>();
  asio::co_spawn(Runtime::current().context(), std::move(task),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr e) {
                   state->done = true;
                   if (e) {
                     bool cancelled = false;
                     try {
                       std::rethrow_exception(e);
                     } catch (const boost::system::system_error& error) {
                       cancelled = error.code() == asio::error::operation_aborted;
                     } catch (...) {
                     }
                     state->outcome.end =
                         state->aborted && cancelled ? TaskEnd::Aborted : TaskEnd::Crashed;
                     state->outcome.exception = e;
                   }
                   state->finished.notify_all();
                 }));
  return TaskHandle(std::move(state));
}

Task<TaskOutcome> TaskHandle::join() const {
  auto state = state_;
  while (!state->done) co_await state->finished.wait();
  co_return state->outcome;
}

void TaskHandle::abort() const {
  if (!state_ || state_->done) return;
  state_->aborted = true;
  state_->signal.emit(asio::cancellation_type::terminal);
}

bool TaskHandle::is_finished() const noexcept { return state_ && state_->done; }

}  // namespace tidewharf
