#include "runtime/runtime.hpp"

#include <cassert>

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
  assert(current_runtime != nullptr && "no Runtime on this thread");
  return *current_runtime;
}

}  // namespace tidewharf
