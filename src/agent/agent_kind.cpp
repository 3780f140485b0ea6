/*
 * Reads the name from the kind's traits row; the view refers to static text.
 */
#include "agent/agent_kind.hpp"

#include "agent/agent_traits.hpp"

namespace tidewharf {

std::string_view agent_name(Agent agent) noexcept { return agent_traits(agent).name; }

}  // namespace tidewharf
