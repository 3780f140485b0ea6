#pragma once
// The agent programs running at once, over all browsers and whatever started
// them (a session, a listing, a deletion), are at most the limit "agents":
// each holds a place from its start until it has ended and been collected.
// Past the bound a start is refused rather than left to wait, for a place
// may be held by a session's agent for as long as a browser watches it.

#include "runtime/counted_places.hpp"
#include "runtime/result.hpp"

namespace tidewharf {

using AgentPlace = CountedPlaces::Place;

// A place for one more agent, or the refusal ("Too many agents are running:
// ...") when every place is held.
Result<AgentPlace> take_agent_place();

}  // namespace tidewharf
