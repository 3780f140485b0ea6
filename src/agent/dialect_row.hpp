#pragma once
// Picking an agent's row from a per-dialect table of operations.

#include <cstddef>

#include "agent/agent_traits.hpp"

namespace tidewharf {

// Whether `rows` holds one row per dialect, each at its dialect's number:
// every table checks this at compile time, each row naming its dialect.
template <class Row, std::size_t N>
consteval bool in_dialect_order(const Row* const (&rows)[N]) {
  if (N != kDialectCount) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(rows[i]->dialect) != i) return false;
  }
  return true;
}

// The row of `rows` (in_dialect_order) for the agent's dialect.
template <class Row, std::size_t N>
const Row& dialect_row(const Row* const (&rows)[N], Agent agent) noexcept {
  static_assert(N == kDialectCount, "one row per dialect");
  return *rows[static_cast<std::size_t>(agent_traits(agent).dialect)];
}

}  // namespace tidewharf
