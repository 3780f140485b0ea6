#pragma once
// Canonical paths in the form the operating system itself uses for them.

#include <filesystem>

#include "runtime/result.hpp"

namespace tidewharf::platform {

// The absolute path with every link resolved; on Windows in the
// extended-length form that begins with `\\?\` (`\\?\UNC\` for a share).
// Blocking.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace tidewharf::platform
