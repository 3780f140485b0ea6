#include "platform/return_free_memory.hpp"

// Any C library header defines __GLIBC__ on glibc; without one first, the
// test below is always false and the trim silently does nothing.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <boost/asio/post.hpp>
#include <utility>

#include "runtime/runtime.hpp"

namespace tidewharf::platform {

void return_free_memory() noexcept {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void return_large_blocks_when_freed() noexcept {
#if defined(__GLIBC__)
  // Setting the bound also stops glibc from moving it.
  ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

namespace {

thread_local bool trim_pending = false;

// The posted trim. Dropped without running (its runtime ended first), it
// still lets the next release ask for one.
class PendingTrim {
 public:
  PendingTrim() { trim_pending = true; }
  PendingTrim(PendingTrim&& other) noexcept : armed_(std::exchange(other.armed_, false)) {}
  PendingTrim& operator=(PendingTrim&&) = delete;
  ~PendingTrim() {
    if (armed_) trim_pending = false;
  }
  void operator()() {
    armed_ = false;
    trim_pending = false;
    return_free_memory();
  }

 private:
  bool armed_ = true;
};

}  // namespace

void return_free_memory_soon() {
  Runtime* runtime = Runtime::find_current();
  if (runtime == nullptr) {
    return_free_memory();
    return;
  }
  if (trim_pending) return;
  asio::post(runtime->context(), PendingTrim());
}

}  // namespace tidewharf::platform
