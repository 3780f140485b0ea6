#pragma once
// The built-in slash commands that the browser offers in its command menu.

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"

namespace tidewharf {

struct CommandDescriptor {
  std::string_view name;  // the command word without its slash
  std::string_view description;
};

inline constexpr CommandDescriptor kModelCommand{"model", "Select the model."};
inline constexpr CommandDescriptor kEffortCommand{"effort", "Select the reasoning effort."};
inline constexpr CommandDescriptor kFastCommand{"fast", "Enable or disable Fast with on or off."};
inline constexpr CommandDescriptor kApprovalCommand{"approval", "Select manual or auto approval."};
inline constexpr CommandDescriptor kRenameCommand{"rename", "Set the conversation title."};
inline constexpr CommandDescriptor kCompactCommand{"compact", "Compact the conversation context."};

// The document's `available_commands` for an agent kind (its dialect's
// commands): objects with `name` and `description`, in the order the menu
// shows them.
nlohmann::json available_commands(Agent agent);

}  // namespace tidewharf
