#pragma once
// Paths as the UTF-8 text that JSON, browsers and agents carry, and back.
// On Windows a path's native name is UTF-16 and may hold an unpaired
// surrogate; elsewhere it is bytes that need not be UTF-8. Either way such a
// name has no text form.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.hpp"

namespace tidewharf::platform {

// The path's name as UTF-8 text; nullopt when it has none.
std::optional<std::string> path_text(const std::filesystem::path& path);

// A working directory as the text handed to an agent; fails with "The
// working directory is not valid UTF-8 text." when it has none.
Result<std::string> working_directory_text(const std::filesystem::path& directory);

// The path that UTF-8 `text` names.
std::filesystem::path path_from_text(std::string_view text);

}  // namespace tidewharf::platform
