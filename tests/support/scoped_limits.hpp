#pragma once
// Puts other values of the server's limits in force for one test, through the
// door the program reads TIDEWHARF_LIMITS with, and the program's values back
// afterwards (all of them: one at a time, not nested). Made before the
// in-process server it is meant for, and ended after it: the server reads its
// limits as it runs.

#include <stdexcept>
#include <string_view>

#include "runtime/limits.hpp"

namespace tidewharf::testing_support {

class ScopedLimits {
 public:
  // `settings` as TIDEWHARF_LIMITS takes them: "pong_timeout=400ms,outgoing_bytes=1MiB".
  explicit ScopedLimits(std::string_view settings) {
    if (auto overridden = override_limits(settings); !overridden) {
      throw std::invalid_argument(overridden.error().display());
    }
  }
  ScopedLimits(const ScopedLimits&) = delete;
  ScopedLimits& operator=(const ScopedLimits&) = delete;
  ~ScopedLimits() { restore_program_limits(); }
};

}  // namespace tidewharf::testing_support
