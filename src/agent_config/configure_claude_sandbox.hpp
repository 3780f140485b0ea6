#pragma once
// Claude Code's sandbox and tool permissions, set right after the agent is
// launched and before the conversation is configured.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_process/json_process.hpp"
#include "runtime/asio.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

// Where the sandbox lets Claude Code work: the canonical working directory,
// the temporary directory, and the system locations that stay readable.
struct SandboxPlaces {
  std::string working_directory;
  std::string temporary_directory;
  std::span<const std::string_view> readable_locations;
};

// The `settings` sent with apply_flag_settings: {sandbox, permissions} built
// on what Claude Code reports as `effective`, so that settings the server
// does not manage go back unchanged. The sandbox is enforced, writing to the
// working directory needs approval (manual mode), reading is limited to the
// given places, the network is open, web tools are allowed and leaving the
// sandbox needs approval.
nlohmann::json build_claude_sandbox_settings(const nlohmann::json& effective, const SandboxPlaces& places);

// Checks the last get_settings reply against what was sent: every sent
// sandbox key in sorted order ("Claude Code did not confirm sandbox setting
// <key>."), then the permissions as one whole ("Claude Code did not confirm
// tool permissions.").
Result<void> verify_claude_sandbox(const nlohmann::json& sent, const nlohmann::json& reply);

// Puts the sandbox in force: get_settings, apply_flag_settings,
// set_permission_mode "default", get_settings, one after the other. Gives
// the last settings reply, or the first failure (an agent error is passed on
// unchanged). Refuses at once where Claude Code cannot enforce a sandbox.
// Without a working directory the server's current directory is used, as the
// conversation's configuration does.
Task<Result<nlohmann::json>> configure_claude_sandbox(std::optional<std::filesystem::path> working_directory,
                                                      std::shared_ptr<JsonProcess> process);

}  // namespace tidewharf
