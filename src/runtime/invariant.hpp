#pragma once
// Broken invariants: states the program's own code can never reach. They are
// not failures to report but bugs; the server logs the expectation that did
// not hold and stops at once.

#include <string_view>

namespace tidewharf {

[[noreturn]] void invariant_failed(std::string_view expectation) noexcept;

// Stops the server with `expectation` when `condition` is false.
inline void expect(bool condition, std::string_view expectation) noexcept {
  if (!condition) invariant_failed(expectation);
}

}  // namespace tidewharf
