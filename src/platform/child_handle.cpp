/*
 * Follows one child process by its pid until its wait status is collected. A caller alternates
 * between suspending until a look is worthwhile and asking the system, without blocking, whether
 * the child has ended. The stored status marks the end of that cycle: once it is set, the pid is
 * neither signalled nor waited for again.
 */
#include "platform/child_handle.hpp"

#if !defined(_WIN32)

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <boost/system/system_error.hpp>

#include "runtime/runtime.hpp"
#include "runtime/sleep.hpp"
#include "runtime/spawn_task.hpp"

namespace tidewharf::platform {
namespace {

constexpr std::chrono::milliseconds kFirstExitPoll{5};

// Call this straight after the failed system call, before anything else can change errno.
Error system_error_now() { return Error::from_code(std::error_code(errno, std::generic_category())); }

// The child's status if it has ended, nothing while it runs.
Result<std::optional<int>> collect_without_waiting(pid_t pid) {
  int status = 0;
  pid_t collected;
  do {
    // With WNOHANG the result is 0 while the child runs. A result above 0 also removes the child
    // from the system's table, so its status can be had only once.
    collected = ::waitpid(pid, &status, WNOHANG);
  } while (collected < 0 && errno == EINTR);
  if (collected < 0) return system_error_now();
  if (collected == 0) return std::optional<int>();
  return std::optional<int>(status);
}

std::optional<asio::posix::stream_descriptor> open_exit_notice(const asio::any_io_executor& executor, pid_t pid) {
#if defined(SYS_pidfd_open)
  const long descriptor = ::syscall(SYS_pidfd_open, pid, 0);
  if (descriptor < 0) return std::nullopt;
  boost::system::error_code refused;
  asio::posix::stream_descriptor notice(executor);
  notice.assign(static_cast<int>(descriptor), refused);
  // The stream owns the descriptor only if assign succeeded; a refused one has to be closed here.
  if (refused) {
    ::close(static_cast<int>(descriptor));
    return std::nullopt;
  }
  return notice;
#else
  (void)executor;
  (void)pid;
  return std::nullopt;
#endif
}

// A killed child that had not ended yet when its handle went.
Task<void> collect_when_ended(pid_t pid) {
  std::chrono::milliseconds pause = kFirstExitPoll;
  for (;;) {
    auto collected = collect_without_waiting(pid);
    // An error ends the loop too, so a pid that cannot be waited for is not polled forever.
    if (!collected || *collected) co_return;
    co_await sleep_for(pause);
    // The pauses run 5, 10, 20, 40, 80, 160 and then 200 ms.
    pause = std::min(pause * 2, kLongestExitPoll);
  }
}

}  // namespace

ChildHandle::ChildHandle(asio::any_io_executor executor, pid_t pid)
    : executor_(std::move(executor)), pid_(pid), next_poll_(kFirstExitPoll) {
  exit_notice_ = open_exit_notice(executor_, pid_);
}

// The source is left with pid -1, so its destructor does not kill the child that now belongs to
// the new handle.
ChildHandle::ChildHandle(ChildHandle&& other) noexcept
    : executor_(other.executor_),
      pid_(std::exchange(other.pid_, -1)),
      status_(other.status_),
      exit_notice_(std::move(other.exit_notice_)),
      next_poll_(other.next_poll_) {
  // A moved-from optional still holds a value, so it is emptied explicitly.
  other.exit_notice_.reset();
}

ChildHandle::~ChildHandle() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  auto collected = collect_without_waiting(pid_);
  if (!collected || *collected) return;
  // The task receives the pid by value, as this handle is gone while it polls.
  if (Runtime::find_current() != nullptr) spawn_task(collect_when_ended(pid_));
}

Result<bool> ChildHandle::collect() {
  if (status_) return true;
  if (pid_ <= 0) return Error("The child process is not known.");
  auto collected = collect_without_waiting(pid_);
  if (!collected) return std::move(collected).error();
  if (!*collected) return false;
  // Kept because a second waitpid for this child would fail; later calls answer from here.
  status_ = **collected;
  return true;
}

Result<void> ChildHandle::send_signal(int signal) {
  // A pid of -1 must not reach kill, which would signal every process it may.
  if (status_ || pid_ <= 0) return {};
  if (::kill(pid_, signal) == 0) return {};
  return system_error_now();
}

Task<void> ChildHandle::may_have_ended() {
  if (exit_notice_) {
    auto [error] = co_await exit_notice_->async_wait(asio::posix::descriptor_base::wait_read,
                                                    asio::as_tuple(use_awaitable));
    // Cancellation is passed on as an exception instead of being taken for a broken notice.
    if (error == asio::error::operation_aborted) throw boost::system::system_error(error);
    if (!error) co_return;
    // A notice that cannot be waited on is given up for polling.
    exit_notice_.reset();
  }
  co_await sleep_for(next_poll_);
  // The interval is kept between calls, so repeated looks at a long-running child grow rarer.
  next_poll_ = std::min(next_poll_ * 2, kLongestExitPoll);
}

}  // namespace tidewharf::platform

#endif
