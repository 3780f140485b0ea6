#pragma once
// A request of ours waiting for the agent's answer: the sending end of its
// waiter's one-shot channel and, when the request has a limit, the task that
// gives the answer up once the limit passes. The waiter then receives the
// limit's failure as the request's outcome, through the same channel and in
// the same way as an answer, so that a bounded answer reaches its waiter no
// later, relative to the agent's other messages, than an unbounded one.

#include <chrono>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "json_process/work_signs.hpp"
#include "runtime/error.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/result.hpp"
#include "runtime/spawn_task.hpp"

namespace tidewharf {

using ReplySender = OneShotSender<Result<nlohmann::json>>;
using ReplyReceiver = OneShotReceiver<Result<nlohmann::json>>;

// How long the answer to a request may take, and what its waiter receives
// when the answer has not come by then.
struct ReplyLimit {
  std::chrono::steady_clock::duration within;
  Error failure;
  // When set, only time in which the agent shows no sign of work counts
  // (until_quiet, WorkSigns): an agent that works is waited for.
  bool counts_quiet_only = false;
};

class PendingReply {
 public:
  // `signs` are those of the process asked, for a limit that counts quiet
  // time only.
  PendingReply(ReplySender waiter, std::optional<ReplyLimit> limit, std::shared_ptr<const WorkSigns> signs = nullptr);
  PendingReply(PendingReply&&) noexcept = default;
  PendingReply& operator=(PendingReply&&) = delete;
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // Ends the limit's task: whatever the waiter got, it needs no more.
  ~PendingReply();

  // Hands the outcome to the waiter, unless it has gone or already received
  // the limit's failure; a late answer is then dropped.
  void settle(Result<nlohmann::json> outcome);

  // False once nobody can receive the outcome any more.
  bool awaited() const noexcept;

 private:
  // Shared with the limit's task, which only looks at it past the limit.
  std::shared_ptr<ReplySender> waiter_;
  TaskHandle limit_task_;
};

}  // namespace tidewharf
