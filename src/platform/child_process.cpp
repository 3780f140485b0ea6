#include "platform/child_process.hpp"

#include <boost/process/v2/exit_code.hpp>
#include <boost/process/v2/start_dir.hpp>
#include <boost/process/v2/stdio.hpp>
#include <boost/system/system_error.hpp>

#include "platform/close_inherited_descriptors.hpp"
#include "platform/reap_failed_child.hpp"

#if defined(BOOST_PROCESS_V2_POSIX)
#include <csignal>
#include <sys/wait.h>
#endif

namespace tidewharf::platform {

namespace bp = boost::process::v2;

Result<ChildProcess> spawn_child(asio::any_io_executor executor, const SpawnOptions& options) {
  asio::writable_pipe input(executor);
  asio::readable_pipe output(executor);
  asio::readable_pipe diagnostics(executor);
  bp::error_code code;
  bp::filesystem::path program(options.program.native());
  auto launch = [&](auto&&... extra) {
    return bp::default_process_launcher()(executor, code, program, options.arguments,
                                          bp::process_stdio{input, output, diagnostics}, extra...,
                                          CloseInheritedDescriptors{}, ReapFailedChild{});
  };
  bp::process process = options.working_directory
                            ? launch(bp::process_start_dir{
                                  bp::filesystem::path(options.working_directory->native())})
                            : launch();
  if (code) return Error::from_code(code);
  return ChildProcess{std::move(process), std::move(input), std::move(output), std::move(diagnostics)};
}

namespace {

ExitStatus status_from_native(const ChildProcess& child, bp::native_exit_code_type native) {
#if defined(BOOST_PROCESS_V2_POSIX)
  if (WIFSIGNALED(native)) {
    int signal = WTERMSIG(native);
    if (child.termination_requested && signal == SIGKILL) return ExitStatus{1, 0};
    return ExitStatus{0, signal};
  }
  return ExitStatus{static_cast<std::uint32_t>(WEXITSTATUS(native)), 0};
#else
  (void)child;
  return ExitStatus{static_cast<std::uint32_t>(native), 0};
#endif
}

}  // namespace

std::optional<ExitStatus> collected_exit_status(const ChildProcess& child) {
  auto native = child.process.native_exit_code();
  if (bp::process_is_running(native)) return std::nullopt;
  return status_from_native(child, native);
}

Result<void> request_termination(ChildProcess& child) {
  child.termination_requested = true;
#if defined(BOOST_PROCESS_V2_WINDOWS)
  if (::TerminateProcess(child.process.native_handle(), 1)) return {};
  DWORD error = ::GetLastError();
  DWORD exit_code = 0;
  if (error == ERROR_ACCESS_DENIED &&
      ::GetExitCodeProcess(child.process.native_handle(), &exit_code) &&
      exit_code != STILL_ACTIVE) {
    return {};
  }
  return Error::from_code(boost::system::error_code(static_cast<int>(error), boost::system::system_category()));
#else
  // A child that exited but is not collected yet is a zombie: the kill
  // succeeds and changes nothing, which is what we want.
  bp::error_code code;
  child.process.terminate(code);
  if (code) return Error::from_code(code);
  return {};
#endif
}

Task<Result<ExitStatus>> wait_for_exit(ChildProcess& child) {
  if (auto status = collected_exit_status(child)) co_return *status;
  auto [code, ignored] = co_await child.process.async_wait(asio::as_tuple(use_awaitable));
  (void)ignored;
  if (code == asio::error::operation_aborted) throw boost::system::system_error(code);
  if (code) co_return Error::from_code(code);
  co_return status_from_native(child, child.process.native_exit_code());
}

}  // namespace tidewharf::platform
