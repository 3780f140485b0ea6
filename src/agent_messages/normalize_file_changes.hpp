#pragma once
// normalize_file_changes: one agent's report of one changed file (a Claude
// Code tool result, a Codex change, a Copilot file edit, an ACP diff entry)
// as a FileChange with a unified diff, so that every agent's edits show the
// same way. Pure: it reads only the value it is given.

#include <optional>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"
#include "records/file_change.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// An error when the entry claims to be a file change but is malformed; none
// when it is no file change or nothing useful can be built from it.
// By the agent's dialect.
Result<std::optional<FileChange>> normalize_file_changes(Agent agent, const nlohmann::json& entry);

// One dialect's reading: a Claude Code tool result, a Codex change, a
// Copilot file edit, an ACP diff entry.
Result<std::optional<FileChange>> claude_file_change(const nlohmann::json& entry);
Result<std::optional<FileChange>> codex_file_change(const nlohmann::json& entry);
Result<std::optional<FileChange>> copilot_file_change(const nlohmann::json& entry);
Result<std::optional<FileChange>> acp_file_change(const nlohmann::json& entry);

}  // namespace tidewharf
