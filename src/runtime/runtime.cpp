#include "runtime/runtime.hpp"


#include "runtime/invariant.hpp"
#include "runtime/limits.hpp"

namespace tidewharf {
namespace {
thread_local Runtime* current_runtime = nullptr;

// The table keeps it at one at least: a pool without a thread would never
// run its work.
std::size_t blocking_threads() { return limit_items("blocking_pool_threads"); }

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
