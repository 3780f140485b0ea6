#include "agent_config/command_descriptors.hpp"

#include <array>
#include <string_view>

namespace tidewharf {
namespace {

struct Command {
  std::string_view name;
  std::string_view description;
};

constexpr Command kModel{"model", "Select the model."};
constexpr Command kEffort{"effort", "Select the reasoning effort."};
constexpr Command kFast{"fast", "Enable or disable Fast with on or off."};
constexpr Command kApproval{"approval", "Select manual or auto approval."};
constexpr Command kRename{"rename", "Set the conversation title."};
constexpr Command kCompact{"compact", "Compact the conversation context."};

template <std::size_t N>
nlohmann::json descriptors(const std::array<Command, N>& commands) {
  auto list = nlohmann::json::array();
  for (const auto& command : commands) {
    list.push_back({{"description", command.description}, {"name", command.name}});
  }
  return list;
}

}  // namespace

nlohmann::json available_commands(Agent agent) {
  switch (agent) {
    case Agent::ClaudeCode:
    case Agent::Copilot: return descriptors(std::array{kModel, kEffort, kApproval, kRename, kCompact});
    case Agent::Codex: return descriptors(std::array{kModel, kEffort, kFast, kApproval, kRename, kCompact});
    case Agent::OpenCode:
    case Agent::Gemini:
    case Agent::Antigravity: return descriptors(std::array{kModel, kEffort, kApproval});
  }
  return nlohmann::json::array();
}

}  // namespace tidewharf
