#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/console.hpp"

namespace {

// The sanitizers put redzones around every frame's locals, which makes an
// optimised frame several times larger; the deepest values the tests hand
// over (a thousand levels of nesting, written out recursively) then need
// more than the usual 8 MB of stack. The main thread's stack is sized when
// the program starts, so the program starts itself again under a larger
// limit (the processes it starts inherit it).
void run_with_a_larger_stack(char** argv) {
  constexpr rlim_t wanted = rlim_t{64} << 20;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return;
  limit.rlim_cur = wanted;
  if (setrlimit(RLIMIT_STACK, &limit) != 0) return;
  ::execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
  run_with_a_larger_stack(argv);
  testing::InitGoogleTest(&argc, argv);
  tidewharf::platform::ignore_broken_pipe_signal();
  return RUN_ALL_TESTS();
}
