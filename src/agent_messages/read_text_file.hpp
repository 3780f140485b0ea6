#pragma once
// read_text_file: a small text file of the working directory, for previews
// and before-texts: a regular file (links followed) of at most the file text
// limit, valid UTF-8 without NUL bytes; anything else reads as none.

#include <filesystem>
#include <optional>
#include <string>

#include "runtime/runtime.hpp"

namespace tidewharf {

// Runs on the blocking pool. A FIFO or a device is never opened in a way
// that waits, so no pool thread hangs on one.
Task<std::optional<std::string>> read_text_file(std::filesystem::path path);

// The blocking body of read_text_file.
std::optional<std::string> read_text_file_now(const std::filesystem::path& path);

}  // namespace tidewharf
