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

// The moment by which a wait that began at `since` ends, however busy the
// agent looks.
Clock::time_point work_ceiling(Clock::time_point since) {
  const Clock::duration longest = limit_time("agent_work_timeout");
  if (longest >= Clock::time_point::max() - since) return Clock::time_point::max();
  return since + longest;
}

Task<std::optional<ProcessorSample>> sample_processor_use(platform::ProcessGroup group) {
  auto measure = [group = std::move(group)] { return platform::group_processor_time(group); };
  auto used = co_await run_blocking(std::move(measure));
  if (!used || !*used) co_return std::nullopt;
  co_return ProcessorSample{Clock::now(), **used};
}

}  // namespace

Clock::duration probe_for(Clock::duration quiet) {
  return std::max<Clock::duration>(quiet / kProbesPerQuiet, kShortestProbe);
}

Task<bool> shows_work(std::shared_ptr<const WorkSigns> signs, Clock::duration probe) {
  const Clock::time_point start = Clock::now();
  const auto earlier = co_await sample_processor_use(signs->group);
  co_await sleep_until(start + probe);
  if (signs->last_output >= start) co_return true;
  if (!earlier) co_return false;
  const auto later = co_await sample_processor_use(signs->group);
  co_return later && worked_between(*earlier, *later);
}

Task<void> until_quiet(std::shared_ptr<const WorkSigns> signs, Clock::duration quiet, Clock::time_point since) {
  const Clock::duration probe = probe_for(quiet);
  const Clock::time_point ceiling = work_ceiling(since);
  std::optional<ProcessorSample> earlier;
  for (;;) {
    const Clock::time_point quiet_until = std::max(since, signs->last_output) + quiet;
    const Clock::time_point now = Clock::now();
    if (now >= ceiling) co_return;
    if (now < quiet_until) {
      earlier.reset();
      co_await sleep_until(std::min(quiet_until, ceiling));
      continue;
    }
    // Silent for the whole quiet: it may still be computing.
    const auto current = co_await sample_processor_use(signs->group);
    if (!current) co_return;
    if (earlier && !worked_between(*earlier, *current)) co_return;
    earlier = *current;
    co_await sleep_until(std::min(Clock::now() + probe, ceiling));
  }
}

}  // namespace tidewharf
