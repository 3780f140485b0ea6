#pragma once
// What one listing of an agent's saved conversations keeps, by whatever road
// it is read (Claude Code's store, an agent's pages or its one reply).

#include <cstddef>

#include "agent/session_summary.hpp"
#include "runtime/list_bound.hpp"

namespace tidewharf {

// A person keeps hundreds of saved conversations, a heavy user some
// thousands; a store or an agent that holds more is cut at the
// listed_conversations and listed_conversation_bytes limits with the first
// ones in the listing's order kept (the last updated), which is what the
// New-session page shows, and a log line says so: the listing and its reply
// hold no more than this, whatever the agent keeps.
ListBound listing_bound();

// What one conversation weighs against the listing's byte bound.
std::size_t summary_bytes(const SessionSummary& summary);

}  // namespace tidewharf
