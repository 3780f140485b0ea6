#pragma once
// The session's working directory as the agent's settings name it: resolved
// to its canonical absolute path, links followed, as UTF-8 text.

#include <filesystem>
#include <string>

#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// Resolves on the blocking pool. Fails with "Could not resolve the session
// working directory." whose cause is the operating system's error, or the
// lack of a text form.
Task<Result<std::string>> canonical_working_directory(std::filesystem::path directory);

}  // namespace tidewharf
