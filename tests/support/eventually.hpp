#pragma once
// Waiting for what a test asserts, with a bound: a regression that never
// brings the awaited event fails the test instead of hanging the suite. The
// bound guards against a hang; it never measures speed (the suites run on
// loaded machines too).

#include <chrono>
#include <thread>

#include "runtime/sleep.hpp"
#include "support/patience.hpp"

namespace tidewharf::testing_support {

// Waits on the test's own thread until `holds()` is true; false once `limit`
// has passed without it.
template <class Condition>
bool eventually(Condition holds, std::chrono::steady_clock::duration limit = kPatience) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The same inside a task: the runtime's other tasks, child processes and
// blocking jobs go on between the checks. Takes the condition by value, so
// that no temporary lives inside the caller's co_await expression.
template <class Condition>
Task<bool> until(Condition holds, std::chrono::steady_clock::duration limit = kPatience) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= give_up) co_return false;
    co_await sleep_for(std::chrono::milliseconds(2));
  }
  co_return true;
}

}  // namespace tidewharf::testing_support
