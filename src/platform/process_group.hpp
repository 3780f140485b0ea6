#pragma once
// The processes an agent is made of: the program the server started and
// whatever it starts in turn (a launcher's native program, the commands it
// runs), as one group that the server ends and measures together. A process
// that leaves on purpose (a session of its own on POSIX, a breakaway from the
// job on Windows) is no longer the group's, and is left alone.

#include <chrono>
#include <memory>
#include <optional>

#include "runtime/result.hpp"

namespace tidewharf::platform {

class ProcessGroup {
 public:
  // No group: nothing to end, nothing to measure.
  ProcessGroup() = default;
#if defined(_WIN32)
  // Takes over the job object's handle.
  explicit ProcessGroup(void* job);
  void* job() const noexcept { return job_.get(); }
#else
  // The group led by the process `leader`.
  explicit ProcessGroup(int leader) noexcept : id_(leader) {}
  int id() const noexcept { return id_; }
#endif
  explicit operator bool() const noexcept;

 private:
#if defined(_WIN32)
  std::shared_ptr<void> job_;
#else
  int id_ = 0;
#endif
};

// Ends every process of the group at once; on Windows each with exit code 1,
// on POSIX by SIGKILL. A group with no process left counts as ended.
Result<void> end_process_group(const ProcessGroup& group);

// The processor time that the group's processes have used so far, the
// children they have collected included; nothing where the system does not
// tell (POSIX systems other than Linux). On Linux it reads the files of the
// group's own processes, found from the leader down, so that it costs what
// the group holds rather than what the machine runs; still files to read: a
// job for the blocking pool.
std::optional<std::chrono::nanoseconds> group_processor_time(const ProcessGroup& group);

}  // namespace tidewharf::platform
