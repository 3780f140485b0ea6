#pragma once
// A launcher initializer for a start that fails after the fork.
//
// When the program cannot be executed (missing, not executable, a working
// directory that does not exist), the POSIX launcher of Boost.Process 1.81
// reports the error but forgets the forked child: it is never waited for and
// stays a zombie for the life of the server. And the child itself leaves
// through exit(), running the parent's exit handlers (sanitizer reports,
// static destructors) in a copy of the parent. This initializer makes the
// child leave at once and the parent collect it.
//
// The library only finds these hooks through a detection expression that
// does not match the call it makes, so they take any arguments.

#include <boost/process/v2/detail/config.hpp>

#if defined(BOOST_PROCESS_V2_POSIX)
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tidewharf::platform {

struct ReapFailedChild {
#if defined(BOOST_PROCESS_V2_POSIX)
  // In the child, after exec failed and the error was handed to the parent:
  // only async-signal-safe calls.
  template <class Launcher, class... Rest>
  void on_exec_error(Launcher&, Rest&&...) {
    ::_exit(127);
  }

  // In the parent, for every failed start; there is a child to collect once
  // the fork has happened.
  template <class Launcher, class... Rest>
  void on_error(Launcher& launcher, Rest&&...) {
    if (launcher.pid <= 0) return;
    // The child is leaving by itself; the kill covers a failure that came
    // from reading its report rather than from exec.
    ::kill(launcher.pid, SIGKILL);
    while (::waitpid(launcher.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
#endif
};

}  // namespace tidewharf::platform
