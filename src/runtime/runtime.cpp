#include "runtime/runtime.hpp"

#include <algorithm>

#include "runtime/invariant.hpp"
#include "runtime/limits.hpp"

namespace tidewharf {
namespace {
thread_local Runtime* current_runtime = nullptr;

// A pool without a thread would never run its work.
std::size_t blocking_threads() { return std::max<std::size_t>(limit_items("blocking_pool_threads"), 1); }

}  // namespace

Runtime::Runtime()
    : pool_(blocking_threads()), blocking_slots_(blocking_threads()), previous_(current_runtime) {
  current_runtime = this;
}

Runtime::~Runtime() {
  current_runtime = previous_;
  pool_.join();
}

Runtime& Runtime::current() {
  expect(current_runtime != nullptr, "a Runtime on this thread");
  return *current_runtime;
}

Runtime* Runtime::find_current() noexcept { return current_runtime; }

}  // namespace tidewharf
