#include "platform/return_free_memory.hpp"

// Any C library header defines __GLIBC__ on glibc; without one first, the
// test below is always false and the trim silently does nothing.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <boost/asio/post.hpp>

#include "runtime/runtime.hpp"

namespace tidewharf::platform {

void return_free_memory() noexcept {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void return_free_memory_soon() {
  thread_local bool pending = false;
  Runtime* runtime = Runtime::find_current();
  if (runtime == nullptr) {
    return_free_memory();
    return;
  }
  if (pending) return;
  pending = true;
  asio::post(runtime->context(), [] {
    pending = false;
    return_free_memory();
  });
}

}  // namespace tidewharf::platform
