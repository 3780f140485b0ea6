#pragma once
// The size bound of every file text that previews and file changes read,
// diff, patch or store: larger texts are left out rather than cut.

#include <cstddef>

namespace tidewharf {

inline constexpr std::size_t kFileTextLimit = 524'288;

}  // namespace tidewharf
