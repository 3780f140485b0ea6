#include "json_process/work_signs.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "runtime/limits.hpp"
#include "runtime/run_blocking.hpp"
#include "runtime/sleep.hpp"

namespace tidewharf {
namespace {

using Clock = std::chrono::steady_clock;

struct ProcessorSample {
  Clock::time_point at;
  std::chrono::nanoseconds used;
};

// A group whose processes ended meanwhile may count less than before: that
// is no work either.
bool worked_between(const ProcessorSample& earlier, const ProcessorSample& later) {
  const auto used = later.used - earlier.used;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(later.at - earlier.at);
  // used / elapsed against the processor time due per second (1000 ms). The
  // table keeps that time within a second, so that the product stays within
  // 64 bits for the longest probe, a sixth of the longest wait.
  const std::chrono::milliseconds per_second = limit_time("agent_working_processor_time");
  return used.count() > 0 && used.count() * 1000 >= elapsed.count() * per_second.count();
}

}  // namespace

Task<void> until_quiet(std::shared_ptr<const WorkSigns> signs, Clock::duration quiet, Clock::time_point since) {
  const Clock::duration probe = std::max<Clock::duration>(quiet / kProbesPerQuiet, kShortestProbe);
  std::optional<ProcessorSample> earlier;
  for (;;) {
    const Clock::time_point quiet_until = std::max(since, signs->last_output) + quiet;
    const Clock::time_point now = Clock::now();
    if (now < quiet_until) {
      earlier.reset();
      co_await sleep_for(quiet_until - now);
      continue;
    }
    // Silent for the whole quiet: it may still be computing.
    auto measure = [group = signs->group] { return platform::group_processor_time(group); };
    auto used = co_await run_blocking(std::move(measure));
    if (!used || !*used) co_return;
    const ProcessorSample current{Clock::now(), **used};
    if (earlier && !worked_between(*earlier, current)) co_return;
    earlier = current;
    co_await sleep_for(probe);
  }
}

}  // namespace tidewharf
