#pragma once
// Claude Code's sandbox and tool permissions, set right after the agent is
// launched and before the conversation is configured.

#include <filesystem>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "json_process/json_process.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// The last settings reply of the sandbox set-up, or its failure; start-up
// hands either to configure_conversation.
Task<Result<nlohmann::json>> configure_claude_sandbox(std::optional<std::filesystem::path> working_directory,
                                                      std::shared_ptr<JsonProcess> process);

}  // namespace tidewharf
