#pragma once
// Runs a coroutine test body on a fresh Runtime, the way the server runs.

#include "runtime/runtime.hpp"

namespace tidewharf::testing_support {

template <class F>
auto run_async(F body) {
  Runtime runtime;
  return runtime.block_on(body());
}

}  // namespace tidewharf::testing_support
