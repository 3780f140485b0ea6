#pragma once
// The console streams and the console's interrupt key: the few places where
// the program meets the operating system's process environment directly.

#include <boost/asio/signal_set.hpp>
#include <string_view>

#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace tidewharf::platform {

// A write to a closed pipe must become an error value (BrokenPipe), never a
// signal that kills the process.
void ignore_broken_pipe_signal();

// Writes all of `text` to standard output and flushes it. A closed pipe is an
// error of kind BrokenPipe.
Result<void> write_stdout(std::string_view text);

// Completes when the user asks the program to stop: Ctrl-C (and, where the
// system has it, SIGTERM). Cancellable.
Task<void> wait_for_ctrl_c();

// Listens for the same from its construction on, so that a Ctrl-C pressed
// before the wait begins is not lost (nor kills the process).
class CtrlCListener {
 public:
  explicit CtrlCListener(const asio::any_io_executor& executor);
  // Completes at the first Ctrl-C since construction; fails when listening
  // could not be set up. Cancellable.
  Task<Result<void>> wait();

 private:
  asio::signal_set signals_;
  boost::system::error_code install_error_;
};

}  // namespace tidewharf::platform
