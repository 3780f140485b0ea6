#pragma once
// How many descriptors the process may hold open at once.

#include <cstddef>

namespace tidewharf::platform {

// The process's current (soft) limit on open descriptors; a large number when
// the system sets none or does not say.
std::size_t descriptor_limit() noexcept;

}  // namespace tidewharf::platform
