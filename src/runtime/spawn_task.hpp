#pragma once
// spawn_task: every task of the program starts here, on the runtime thread.
// The returned handle may be dropped (the task goes on), awaited, or used to
// abort the task. A task that throws while nobody joins it is logged at
// ERROR with the exception's text once its last handle is gone.

#include <exception>
#include <memory>

#include "runtime/asio.hpp"
#include "runtime/notifier.hpp"

namespace tidewharf {

enum class TaskEnd { Finished, Crashed, Aborted };

struct TaskOutcome {
  TaskEnd end = TaskEnd::Finished;
  std::exception_ptr exception;  // set when the task crashed
};

class TaskHandle {
 public:
  TaskHandle() = default;

  // Waits for the task's end. Cancellable.
  Task<TaskOutcome> join() const;
  // Asks the task to stop: its current (and every later) wait is cancelled.
  void abort() const;
  bool is_finished() const noexcept;
  bool valid() const noexcept { return state_ != nullptr; }

  struct State;

 private:
  friend TaskHandle spawn_task(Task<void> task);
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

TaskHandle spawn_task(Task<void> task);

}  // namespace tidewharf
