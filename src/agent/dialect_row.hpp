#pragma once
// Picking an agent's row from a per-dialect table of operations.

#include <cstddef>

#include "agent/agent_traits.hpp"

namespace tidewharf {

// The row of `rows` (one per dialect, in the order of the dialects' numbers)
// for the agent's dialect.
template <class Row, std::size_t N>
const Row& dialect_row(const Row* const (&rows)[N], Agent agent) noexcept {
  static_assert(N == kDialectCount, "one row per dialect");
  return *rows[static_cast<std::size_t>(agent_traits(agent).dialect)];
}

}  // namespace tidewharf
