#pragma once
// read_text_file: a small text file of the working directory, for previews
// and before-texts: a regular file (links followed) of at most the file text
// limit, valid UTF-8 without NUL bytes; anything else reads as none.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tidewharf {

// Blocking: called by the jobs of the blocking pool that read, rebuild and
// diff file texts. A FIFO or a device is never opened in a way that waits,
// so no pool thread hangs on one. A file longer than `limit` bytes (at most
// the file text limit) reads as none too, without being read.
std::optional<std::string> read_text_file(const std::filesystem::path& path, std::size_t limit = SIZE_MAX);

}  // namespace tidewharf
