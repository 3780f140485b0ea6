#pragma once
// The rule that the server's byte bounds share: what is held and what is
// added may not pass the bound together, but with nothing held anything is
// taken, so that no single message is refused merely for its size (the
// bounds on what one message may weigh are elsewhere).

#include <algorithm>
#include <cstddef>

namespace tidewharf {

// Whether adding `adding` bytes to the `held` ones passes `limit`.
constexpr bool passes_bound(std::size_t held, std::size_t adding, std::size_t limit) noexcept {
  return held > 0 && held > limit - std::min(adding, limit);
}

}  // namespace tidewharf
