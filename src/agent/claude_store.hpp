#pragma once
// Where Claude Code keeps its saved conversations, and the few rules of its
// layout that the server relies on: one directory per project under
// `projects`, a transcript `<id>.jsonl` per conversation and beside it an
// optional companion directory `<id>/` holding `custom-title.json`.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/result.hpp"

namespace tidewharf {

// CLAUDE_CONFIG_DIR as it stands (even empty), else HOME joined with
// `.claude`; without either, "Cannot locate Claude Code's saved
// conversations.".
Result<std::filesystem::path> claude_config_dir();

// The `projects` folder of claude_config_dir, which holds every project's
// conversations.
Result<std::filesystem::path> claude_projects_dir();

// Reads a companion `custom-title.json`: at most the transcript_window_bytes
// limit of it, its title cut to a title's length (title_text). A file that
// cannot be opened or does not hold one JSON value counts as absent; a read
// failure is the system error. Blocking.
Result<std::optional<std::string>> read_companion_title(const std::filesystem::path& path);

}  // namespace tidewharf
