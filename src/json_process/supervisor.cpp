#include "json_process/supervisor.hpp"

#include "json_process/task_failure.hpp"
#include "runtime/limits.hpp"
#include "runtime/sleep.hpp"

namespace tidewharf {
namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// The task's end, or, past the deadline, its abort.
Task<TaskOutcome> join_until(TaskHandle task, Clock::time_point deadline) {
  if (!task.is_finished()) {
    auto first = co_await (task.join() || sleep_until(deadline));
    if (first.index() == 0) co_return std::get<0>(first);
    task.abort();
  }
  co_return co_await task.join();
}

}  // namespace

Task<Result<ExitStatus>> kill_process(platform::ChildProcess& child, Clock::time_point deadline) {
  std::optional<Error> kill_error;
  if (!platform::collected_exit_status(child)) {
    auto killed = platform::kill_child_and_group(child);
    if (!killed) {
      kill_error = std::move(killed).error();
      (void)platform::kill_child_and_group(child);
    }
  }
  auto first = co_await (platform::wait_for_exit(child) || sleep_until(deadline));
  std::optional<Result<ExitStatus>> waited;
  if (first.index() == 0) {
    waited.emplace(std::move(std::get<0>(first)));
  } else {
    (void)platform::kill_child_and_group(child);
    waited.emplace(co_await platform::wait_for_exit(child));
  }
  if (kill_error) co_return std::move(*kill_error);
  co_return std::move(*waited);
}

Task<void> supervise_process(platform::ChildProcess child, ProcessTasks tasks,
                             std::weak_ptr<JsonProcess> process, ExitCallback exit_callback,
                             OneShotReceiver<Done> stop_signal) {
  std::optional<Error> wait_error;
  auto first = co_await (platform::wait_for_exit(child) || stop_signal.receive() || tasks.reader.join());
  if (first.index() == 0 && !std::get<0>(first)) wait_error = std::get<0>(first).error();

  if (auto owner = process.lock()) owner->stop_sender.reset();

  tasks.writer.abort();
  co_await tasks.writer.join();

  // How long the reader and the diagnostic reader may take to finish, and
  // how long a killed child may take to exit, before they are cut off.
  Clock::time_point deadline = Clock::now() + limit_time("agent_exit_grace");
  Result<ExitStatus> killed = co_await kill_process(child, deadline);
  ExitOutcome outcome = wait_error ? ExitOutcome(*wait_error)
                        : killed   ? ExitOutcome(*killed)
                                   : ExitOutcome(killed.error());

  auto [reader_end, diagnostics_end] = co_await (join_until(tasks.reader, deadline) &&
                                                 join_until(tasks.diagnostic_reader, deadline));

  if (auto owner = process.lock()) {
    if (reader_end.end == TaskEnd::Crashed) {
      fail_pending_requests(*owner, task_failure(reader_end.exception));
    }
    // A failure of the channel is what ended the process, unless it is only
    // how the channel saw a process that ended on its own: its input pipe
    // broke, or its output ended, because it exited. Its own exit, with its
    // diagnostics, then tells what happened.
    if (owner->failure) {
      const bool seen_end = owner->failure->kind() == ErrorKind::BrokenPipe ||
                            owner->failure->kind() == ErrorKind::UnexpectedEof;
      if (!(seen_end && killed && !platform::ended_by_our_kill(child))) outcome = std::move(*owner->failure);
      owner->failure.reset();
    }
    auto waiters = std::move(owner->pending_replies);
    owner->pending_replies.clear();
    std::string text = outcome_text(outcome);
    for (auto& [key, waiter] : waiters) waiter.settle(Error(text, ErrorKind::UnexpectedEof));
  }
  if (diagnostics_end.end == TaskEnd::Crashed) {
    outcome = Error("A process pipe handler stopped unexpectedly.");
  }
  std::string diagnostics;
  if (diagnostics_end.end == TaskEnd::Finished && *tasks.diagnostic_tail) {
    diagnostics = std::move(**tasks.diagnostic_tail);
  }
  exit_callback(std::move(outcome), std::move(diagnostics));
}

}  // namespace tidewharf
