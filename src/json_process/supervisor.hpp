#pragma once
// The supervisor task: waits until the process has to end, ends it in a
// fixed order, kills the child if it still runs, gives the pipe tasks a
// bounded time to finish, fails the requests still waiting and reports the
// outcome through the exit callback.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "json_process/json_process.hpp"
#include "runtime/spawn_task.hpp"

namespace tidewharf {

struct ProcessTasks {
  TaskHandle reader;
  TaskHandle writer;
  TaskHandle diagnostic_reader;
  // Where the diagnostic reader leaves the tail when it finishes.
  std::shared_ptr<std::optional<std::string>> diagnostic_tail;
};

Task<void> supervise_process(platform::ChildProcess child, ProcessTasks tasks,
                             std::weak_ptr<JsonProcess> process, ExitCallback exit_callback,
                             OneShotReceiver<Done> stop_signal);

// Ends the child unless its exit was already collected, and waits for it,
// asking once more (and then without limit) when the deadline passes. A
// child that was still running reports exit code 1.
Task<Result<ExitStatus>> kill_process(platform::ChildProcess& child,
                                      std::chrono::steady_clock::time_point deadline);

}  // namespace tidewharf
