#pragma once
// A process that a test program starts ends when the test program does,
// however it ends: a test program that aborts (an assertion, a timeout)
// leaves no server or peer running. The kernel sends the child SIGKILL when
// the thread that started it ends, so tests start their processes from the
// thread that outlives them (the test's own thread).

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <boost/system/error_code.hpp>

namespace tidewharf::testing_support {

// In the child, between fork and exec: `parent` is the pid of the process
// that forked. A parent that died before the signal was asked for ends the
// child at once.
inline void end_with_parent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
}

// The same as an initializer of Boost.Process v2's launcher.
struct EndsWithParent {
  pid_t parent = ::getpid();

  template <class Launcher, class Path>
  boost::system::error_code on_exec_setup(Launcher&, const Path&, const char* const*&) const {
    end_with_parent(parent);
    return {};
  }
};

}  // namespace tidewharf::testing_support
