#pragma once
// A launcher initializer that keeps the parent's descriptors out of a child.
//
// The POSIX launcher of Boost.Process 1.81 is meant to close every descriptor
// but the three standard ones before exec, yet it only closes those above the
// highest descriptor it keeps; everything between 3 and that one (listening
// sockets, other children's pipes) leaks into the child. A leaked write end of
// another child's pipe also keeps that child's reader from ever seeing the end
// of its output. Marking every descriptor above 2 close-on-exec in the child,
// just before exec, fixes all of them at once.

#include <boost/process/v2/detail/config.hpp>

#if defined(BOOST_PROCESS_V2_POSIX)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#endif

namespace tidewharf::platform {

struct CloseInheritedDescriptors {
#if defined(BOOST_PROCESS_V2_POSIX)
  // Runs in the forked child: only async-signal-safe calls from here on.
  template <class Launcher>
  boost::system::error_code on_exec_setup(Launcher&, const boost::process::v2::filesystem::path&,
                                          const char* const*) {
#if defined(CLOSE_RANGE_CLOEXEC)
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return {};
#endif
    // Older kernels lack the flag: walk the descriptor table instead.
    long limit = 65536;
    struct rlimit limits {};
    if (::getrlimit(RLIMIT_NOFILE, &limits) == 0 && limits.rlim_cur != RLIM_INFINITY) {
      limit = std::min<long>(static_cast<long>(limits.rlim_cur), 1L << 20);
    }
    for (int fd = 3; fd < limit; ++fd) {
      int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    return {};
  }
#endif
};

}  // namespace tidewharf::platform
