#pragma once
// The built-in slash commands that the browser offers in its command menu.

#include <nlohmann/json.hpp>

#include "agent/agent_kind.hpp"

namespace tidewharf {

// The document's `available_commands` for an agent kind: objects with
// `name` (the command word without its slash) and `description`, in the
// order the menu shows them.
nlohmann::json available_commands(Agent agent);

}  // namespace tidewharf
