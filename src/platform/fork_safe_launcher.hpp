#pragma once
// A POSIX process launcher whose forked child does only what is safe there.
//
// The launchers of Boost.Process 1.81 tell the executor's io_context about the
// fork in the child as well, and Asio answers by copying its list of services
// into a fresh vector: a heap allocation between fork and exec. The server has
// other threads (the blocking pool); when one of them holds the allocator's
// lock at the moment of the fork, the child waits for that lock forever and
// the agent never starts (seen with the sanitizer's allocator on a loaded
// machine). The child never runs Asio, so it is not told; everything else is
// what the default launcher does.

#include <boost/process/v2/posix/default_launcher.hpp>

#if defined(BOOST_PROCESS_V2_POSIX)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#endif

namespace tidewharf::platform {

#if defined(BOOST_PROCESS_V2_POSIX)

struct ForkSafeLauncher : boost::process::v2::posix::default_launcher {
  template <class Executor, class Args, class... Inits>
  boost::process::v2::basic_process<Executor> operator()(Executor exec, boost::system::error_code& ec,
                                                          const boost::process::v2::filesystem::path& executable,
                                                          Args&& args, Inits&&... inits) {
    namespace detail = boost::process::v2::posix::detail;
    using Process = boost::process::v2::basic_process<Executor>;
    auto argv = this->build_argv_(executable, std::forward<Args>(args));
    // The child reports a failed exec through this pipe; a successful exec
    // closes it.
    pipe_guard report;
    if (::pipe(report.p) != 0 || ::fcntl(report.p[1], F_SETFD, FD_CLOEXEC) != 0) {
      ec.assign(errno, boost::system::system_category());
      return Process(exec);
    }
    ec = detail::on_setup(*this, executable, argv, inits...);
    if (ec) {
      detail::on_error(*this, executable, argv, ec, inits...);
      return Process(exec);
    }
    fd_whitelist.push_back(report.p[1]);

    pid = ::fork();
    if (pid == -1) {
      ec.assign(errno, boost::system::system_category());
      detail::on_fork_error(*this, executable, argv, ec, inits...);
      detail::on_error(*this, executable, argv, ec, inits...);
      return Process(exec);
    }
    if (pid == 0) {
      // Only async-signal-safe calls from here to exec.
      ::close(report.p[0]);
      ec = detail::on_exec_setup(*this, executable, argv, inits...);
      if (!ec) close_all_fds(ec);
      if (!ec) ::execve(executable.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(env));
      const int failure = ec ? ec.value() : errno;
      ignore_unused(::write(report.p[1], &failure, sizeof failure));
      ::_exit(EXIT_FAILURE);
    }

    ::close(report.p[1]);
    report.p[1] = -1;
    int child_error = 0;
    ssize_t count = -1;
    while ((count = ::read(report.p[0], &child_error, sizeof child_error)) == -1) {
      if (errno != EAGAIN && errno != EINTR) {
        ec.assign(errno, boost::system::system_category());
        break;
      }
    }
    if (count > 0) ec.assign(child_error, boost::system::system_category());
    if (ec) {
      detail::on_error(*this, executable, argv, ec, inits...);
      return Process(exec);
    }
    Process process(exec, pid);
    detail::on_success(*this, executable, argv, ec, inits...);
    return process;
  }
};

#endif

}  // namespace tidewharf::platform
