#pragma once
// Whether an agent process is at work: when it last wrote anything, to its
// output or its diagnostics, and how much processor time its process group
// has used. A wait on the agent that counts only the time without either
// (until_quiet) waits for an agent that works, such as a start that indexes
// saved conversations for minutes, and still ends soon for one that is stuck.

#include <chrono>
#include <memory>

#include "platform/process_group.hpp"
#include "runtime/asio.hpp"

namespace tidewharf {

// How much of one processor the agent's group must use during a probe to
// count as working is the limit agent_working_processor_time: a program that
// waits for input uses next to none, one that indexes, parses or compiles
// most of one.
//
// How long a probe of processor use lasts, as a part of the quiet it probes
// for: a sixth (10 seconds of a 60-second quiet). An agent that neither
// writes nor computes is taken for quiet this long after its output stopped
// for the whole quiet.
inline constexpr int kProbesPerQuiet = 6;
// The shortest probe: the system counts processor time in ticks of 10 ms,
// and a loaded machine may give a working agent a fifth of a processor, so a
// shorter probe could see no tick of its work.
inline constexpr std::chrono::milliseconds kShortestProbe{250};

struct WorkSigns {
  explicit WorkSigns(platform::ProcessGroup group_in) : group(std::move(group_in)) {}

  // Called by the readers of the agent's output and diagnostics for every
  // read.
  void note_output() noexcept { last_output = std::chrono::steady_clock::now(); }

  platform::ProcessGroup group;
  std::chrono::steady_clock::time_point last_output{};
};

// Completes once the process has shown no sign of work for `quiet`, counted
// from `since` or its latest output, whichever is later: it has written
// nothing for that long, and then used less than its share of a processor
// during a probe. Where the system does not tell processor time, its output
// alone counts. However busy the process looks, it completes once the limit
// agent_work_timeout has passed since `since`: an agent that spins, or
// writes its diagnostics on and on, without ever answering, is not waited
// for without end. Cancellable.
Task<void> until_quiet(std::shared_ptr<const WorkSigns> signs, std::chrono::steady_clock::duration quiet,
                       std::chrono::steady_clock::time_point since);

// How long a probe of processor use lasts in a wait for `quiet`.
std::chrono::steady_clock::duration probe_for(std::chrono::steady_clock::duration quiet);

// Whether the process shows a sign of work during the next `probe`: it
// writes anything, or its group uses its share of a processor. Completes
// once the probe is over. Cancellable.
Task<bool> shows_work(std::shared_ptr<const WorkSigns> signs, std::chrono::steady_clock::duration probe);

}  // namespace tidewharf
