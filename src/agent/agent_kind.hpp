#pragma once
// Agent: the kind of coding agent a session runs. Its name is its form in JSON
// and the first half of a session id; its number orders the kinds and selects
// per-kind tables (agent_traits).

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tidewharf {

enum class Agent : std::uint8_t { ClaudeCode, Codex, Copilot, OpenCode, Gemini, Antigravity };

inline constexpr Agent kAllAgents[] = {Agent::ClaudeCode, Agent::Codex,  Agent::Copilot,
                                       Agent::OpenCode,   Agent::Gemini, Agent::Antigravity};

// "claude-code", "codex", "copilot", "opencode", "gemini" or "antigravity".
std::string_view agent_name(Agent agent) noexcept;

constexpr unsigned agent_kind_number(Agent agent) noexcept { return static_cast<unsigned>(agent); }

inline void to_json(nlohmann::json& out, Agent agent) { out = agent_name(agent); }

}  // namespace tidewharf
