#include "platform/descriptor_limit.hpp"

#if defined(_WIN32)
#include <cstdio>
#else
#include <sys/resource.h>
#endif

namespace tidewharf::platform {

std::size_t descriptor_limit() noexcept {
#if defined(_WIN32)
  // Sockets are not bounded by a descriptor table on Windows; the C runtime's
  // table is the nearest thing to a limit.
  return static_cast<std::size_t>(_getmaxstdio()) * 4;
#else
  struct rlimit limits {};
  if (::getrlimit(RLIMIT_NOFILE, &limits) != 0 || limits.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(limits.rlim_cur);
#endif
}

}  // namespace tidewharf::platform
