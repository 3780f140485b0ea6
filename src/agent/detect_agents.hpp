#pragma once
// Which agent programs are installed: the program search for one kind and
// the detection that the browser's agent list is built from.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_kind.hpp"
#include "runtime/asio.hpp"

namespace tidewharf {

// The files to look at for the kind's program, in order (the search path is
// not read when the program names a location of its own).
std::vector<std::string> agent_program_candidates(Agent agent);

// The first candidate that is an executable file (links followed), if any;
// a candidate that cannot be examined counts as none. Searched on the
// blocking pool.
Task<std::optional<std::filesystem::path>> find_agent_executable(Agent agent);

// The kinds whose traits mark them detected and whose program was found, in
// kind order. The searches run side by side; nothing is cached between calls.
Task<std::vector<Agent>> detect_agents();

// The program to start for the kind: the first executable candidate, or the
// program name itself so that the system reports why it cannot be run; a
// relative result is made absolute against the current directory, so that a
// child given its own working directory still finds it. Blocking.
std::filesystem::path resolve_agent_program(Agent agent);

}  // namespace tidewharf
