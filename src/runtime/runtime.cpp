#include "runtime/runtime.hpp"

#include "runtime/invariant.hpp"

namespace tidewharf {
namespace {
thread_local Runtime* current_runtime = nullptr;
}

Runtime::Runtime() : pool_(2), previous_(current_runtime) { current_runtime = this; }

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
