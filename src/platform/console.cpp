/*
 * Turns stop signals into something a coroutine can await and failed standard output writes into
 * error values; a signal set catches its signals only while it exists.
 */
#include "platform/console.hpp"

#include <boost/asio/signal_set.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <system_error>

namespace tidewharf::platform {

void ignore_broken_pipe_signal() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

Result<void> write_stdout(std::string_view text) {
  // Cleared so that a leftover value is not reported; a failure that leaves it 0 becomes EIO.
  errno = 0;
  std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
  if (written == text.size() && std::fflush(stdout) == 0) return {};
  int code = errno != 0 ? errno : EIO;
  std::clearerr(stdout);
  return Error::from_code(boost::system::error_code(code, boost::system::generic_category()));
}

Task<void> wait_for_ctrl_c() {
  asio::signal_set signals(co_await asio::this_coro::executor, SIGINT);
#ifdef SIGTERM
  signals.add(SIGTERM);
#endif
  co_await signals.async_wait(use_awaitable);
}

CtrlCListener::CtrlCListener(const asio::any_io_executor& executor) : signals_(executor) {
  signals_.add(SIGINT, install_error_);
#ifdef SIGTERM
  // A successful add would clear install_error_, so SIGTERM is skipped once SIGINT has failed, and
  // wait() still reports that failure.
  if (!install_error_) signals_.add(SIGTERM, install_error_);
#endif
}

Task<Result<void>> CtrlCListener::wait() {
  if (install_error_) co_return Error::from_code(install_error_);
  auto [error, signal] = co_await signals_.async_wait(asio::as_tuple(use_awaitable));
  // Cancellation leaves as an exception; other wait failures are returned.
  if (error == asio::error::operation_aborted) {
    throw boost::system::system_error(error);
  }
  if (error) co_return Error::from_code(error);
  co_return Result<void>{};
}

}  // namespace tidewharf::platform
