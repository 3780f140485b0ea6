#pragma once
// How long a test waits for what it asserts before giving up: a bound
// against a hang, never a measure of speed (the suites run on loaded
// machines too).

#include <chrono>

namespace tidewharf::testing_support {

inline constexpr std::chrono::seconds kPatience{120};

}  // namespace tidewharf::testing_support
