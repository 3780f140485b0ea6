#pragma once
// ChildHandle (POSIX): a child process of ours until its end is collected,
// and the way the server learns of that end without ever holding its one
// thread.
//
// The system's notice of the end (a pidfd, readable once the child has
// ended) is taken as a hint only: every wake-up asks the system without
// waiting whether the child has ended, and waits again while it runs. A
// wait that trusted the notice and then blocked until the child ended would
// hold every other task of the server for the child's whole life, and the
// notice can be wrong: the reactor hands the readiness it already read for
// a descriptor that was closed meanwhile to the descriptor that next takes
// its place, which may be a new child's pidfd. Where no pidfd can be had (an
// old kernel, or every descriptor in use), the end is polled for instead, at
// an interval that starts short and grows to a bounded one.

#include <sys/types.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <optional>

#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace tidewharf::platform {

// The longest pause between two looks at a child whose end has no notice: a
// child killed by the server is then collected at most this long after it
// ended.
inline constexpr std::chrono::milliseconds kLongestExitPoll{200};

class ChildHandle {
 public:
  // Watches `pid`, a child of this process that is not collected yet. Opens
  // its pidfd when the system gives one.
  ChildHandle(asio::any_io_executor executor, pid_t pid);
  ChildHandle(ChildHandle&& other) noexcept;
  ChildHandle& operator=(ChildHandle&&) = delete;
  ChildHandle(const ChildHandle&) = delete;
  ChildHandle& operator=(const ChildHandle&) = delete;
  // A child that was not collected is killed, and collected at once when it
  // has ended already, else later on the server's thread (never waited for
  // here); when the runtime has ended too, the system's init collects it
  // once the server exits.
  ~ChildHandle();

  pid_t id() const noexcept { return pid_; }

  // The wait status as the system reported it, once the child is collected.
  std::optional<int> native_status() const noexcept { return status_; }

  // Collects the child if it has ended, without waiting: true once it is
  // collected.
  Result<bool> collect();

  // Sends `signal` to the child. Nothing is sent once the child is
  // collected: its id may name another process by then.
  Result<void> send_signal(int signal);

  // Completes when the child may have ended: its pidfd became readable, or
  // the next look is due. Cancellable.
  Task<void> may_have_ended();

  // Whether the end is learnt from a pidfd rather than by polling.
  bool has_exit_notice() const noexcept { return exit_notice_.has_value(); }

 private:
  asio::any_io_executor executor_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::optional<asio::posix::stream_descriptor> exit_notice_;
  std::chrono::milliseconds next_poll_;
};

}  // namespace tidewharf::platform
